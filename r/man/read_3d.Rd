\name{read_3d}
\alias{read_3d}
\title{Read a 3D (multi-wavelength) data file}
\description{Every whole spectrum of a 3D data file, read through the data library.}
\usage{read_3d(path, time_unit = "min", axis_unit = "min")}
\arguments{
\item{path}{the file.}
\item{time_unit}{the unit of the stored start and end times (a thirtieth of it is a tick).}
\item{axis_unit}{the unit of the returned times.}
}
\value{A list: \code{values} (a spectra x wavelengths integer matrix, columns named by wavelength),
\code{times} (one per spectrum, in \code{axis_unit}), \code{wavelengths} (nm), \code{headers} (the
spectrum header words), \code{closed}, \code{planned} (spectra the timing record plans, -1 when none),
\code{interval}, \code{start_time}, \code{created}, \code{time_unit} and \code{axis_unit}. An
acquisition that was never closed gives its whole spectra, with a warning.}
\section{Errors}{A missing, damaged or cut file raises a \code{vantor_error} condition.}
