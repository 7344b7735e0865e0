\name{vantor-package}
\alias{vantor-package}
\alias{vantor}
\docType{package}
\title{The data files of the vantor32 chromatography data system}
\description{
Reads chromatograms, multi-wavelength (3D) and multichannel detector files
through \code{libvantor_read}, the reading layer of the \code{vantor} tool,
which reads through the data library itself. The files store no time units:
each read is told them (\code{period_unit}, \code{time_unit}) and the unit of
the times it returns (\code{axis_unit}). Values are the stored integers,
unscaled. A failure is a condition of class \code{vantor_error} with the
library's result \code{code} and its \code{name}.
}
\seealso{\code{\link{kind}}, \code{\link{read_chromatogram}}, \code{\link{read_3d}}, \code{\link{read_multichannel}}}
