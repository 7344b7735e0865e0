\name{read_multichannel}
\alias{read_multichannel}
\title{Read a multichannel data file}
\description{The channel chromatograms and the spectra of a multichannel data file.}
\usage{read_multichannel(path, time_unit = "min", axis_unit = "min")}
\arguments{
\item{path}{the file.}
\item{time_unit}{the unit of the stored start and end times (a thirtieth of it is a tick).}
\item{axis_unit}{the unit of the returned times.}
}
\value{A list: \code{channels} (a time points x channels integer matrix, columns named by channel id),
\code{channel_ids}, \code{times}, \code{spectra} (a spectra x wavelengths matrix),
\code{spectrum_times}, \code{spectrum_headers}, \code{wavelengths}, \code{closed}, \code{interval},
\code{start_time}, \code{created}, \code{time_unit}, \code{axis_unit}. An acquisition that was never
closed has no channels (they are written when it closes), with a warning.}
\section{Errors}{A missing, damaged or cut file raises a \code{vantor_error} condition.}
