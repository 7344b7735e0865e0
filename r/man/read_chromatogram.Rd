\name{read_chromatogram}
\alias{read_chromatogram}
\title{Read a chromatogram file}
\description{Every sample of a chromatogram file, read through the data library.}
\usage{read_chromatogram(path, period_unit = "ms", axis_unit = "min")}
\arguments{
\item{path}{the file.}
\item{period_unit}{the unit of the stored sample period: \code{"us"}, \code{"ms"}, \code{"s"} or \code{"min"}.}
\item{axis_unit}{the unit of the returned times.}
}
\value{A data frame with columns \code{time} (in \code{axis_unit}), \code{value} (the stored integers)
and \code{marker}; attributes \code{period}, \code{period_unit}, \code{axis_unit}, \code{closed} and
\code{created} (the stored time stamp, local time of the recording). A stored value of -2147483648,
which R's integers cannot hold, makes \code{value} numeric. A file that was never closed gives the
samples of its whole blocks, with a warning.}
\section{Errors}{A missing, damaged or cut file raises a \code{vantor_error} condition with fields
\code{code}, \code{name}, \code{meaning}, \code{detail} and \code{path}.}
