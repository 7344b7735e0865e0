\name{kind}
\alias{kind}
\title{The kind of a data file}
\description{The kind of the file, from its first bytes.}
\usage{kind(path)}
\arguments{\item{path}{the file.}}
\value{One of \code{"chromatogram"}, \code{"3d"}, \code{"multichannel"}, \code{"method"},
\code{"calibration"}, \code{"3d-calibration"}, \code{"sample-table"}, \code{"spectrum-library"},
\code{"uv-spectrum"}, \code{"gpc-method"} or \code{"unknown"}.}
\section{Errors}{A file that cannot be opened raises a \code{vantor_error} condition.}
\examples{
f <- tempfile(fileext = ".txt")
writeLines("not a data file", f)
kind(f)
}
