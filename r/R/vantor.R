# vantor.R -- the data files of the vantor32 chromatography data system in R.
# Every read goes through libvantor_read (the vantor tool's reading layer),
# which reads through the data library itself.

# The units the files do not store: a chromatogram's sample period, the
# start and end times of 3D and multichannel files (30 ticks each), and the
# time axis of what is returned.
time_units <- c("us", "ms", "s", "min")

check_unit <- function(value, what) {
    if (!is.character(value) || length(value) != 1L || !(value %in% time_units)) {
        stop(sprintf("%s must be one of %s", what, paste(sprintf('"%s"', time_units), collapse = ", ")),
             call. = FALSE)
    }
    value
}

check_path <- function(path) {
    if (!is.character(path) || length(path) != 1L || is.na(path)) {
        stop("path must be one file name", call. = FALSE)
    }
    path.expand(path)
}

# A failed call of the C interface comes back as list(error = ...): raise it
# as a condition of class vantor_error carrying the code and its name.
vantor_result <- function(result, path) {
    if (is.list(result) && identical(names(result), "error")) {
        e <- result$error
        message <- if (nzchar(e$what)) {
            sprintf("%s: %s", path, e$what)
        } else {
            sprintf("%s: %s (%d): %s", path, e$name, e$code, e$meaning)
        }
        stop(structure(class = c("vantor_error", "error", "condition"),
                       list(message = message, call = sys.call(-1L), code = e$code, name = e$name,
                            meaning = e$meaning, detail = e$detail, path = path)))
    }
    result
}

kind <- function(path) {
    path <- check_path(path)
    vantor_result(.Call(vantor_r_kind, path), path)
}

read_chromatogram <- function(path, period_unit = "ms", axis_unit = "min") {
    path <- check_path(path)
    r <- vantor_result(.Call(vantor_r_read_chromatogram, path, check_unit(period_unit, "period_unit"),
                             check_unit(axis_unit, "axis_unit")), path)
    out <- data.frame(time = r$time, value = r$value, marker = r$marker)
    attr(out, "period") <- r$period
    attr(out, "period_unit") <- period_unit
    attr(out, "axis_unit") <- axis_unit
    attr(out, "closed") <- r$closed
    attr(out, "created") <- r$created
    if (!r$closed) warning(sprintf("%s: never closed: the samples of its whole blocks only", path), call. = FALSE)
    out
}

read_3d <- function(path, time_unit = "min", axis_unit = "min") {
    path <- check_path(path)
    r <- vantor_result(.Call(vantor_r_read_3d, path, check_unit(time_unit, "time_unit"),
                             check_unit(axis_unit, "axis_unit")), path)
    dimnames(r$values) <- list(NULL, as.character(r$wavelengths))
    r$time_unit <- time_unit
    r$axis_unit <- axis_unit
    if (!r$closed) warning(sprintf("%s: never closed: its whole spectra only", path), call. = FALSE)
    r
}

read_multichannel <- function(path, time_unit = "min", axis_unit = "min") {
    path <- check_path(path)
    r <- vantor_result(.Call(vantor_r_read_multichannel, path, check_unit(time_unit, "time_unit"),
                             check_unit(axis_unit, "axis_unit")), path)
    colnames(r$channels) <- as.character(r$channel_ids)
    if (length(r$wavelengths) > 0L) colnames(r$spectra) <- as.character(r$wavelengths)
    r$time_unit <- time_unit
    r$axis_unit <- axis_unit
    if (!r$closed) {
        warning(sprintf("%s: never closed: its spectra only (channels are written at the close)", path),
                call. = FALSE)
    }
    r
}

# Writers through the library's own, for the package's tests.
write_chromatogram <- function(path, values, period = 100L) {
    path <- check_path(path)
    invisible(vantor_result(.Call(vantor_r_write_chromatogram, path, as.integer(values), as.integer(period)), path))
}

# The end time that plans n spectra or time points (interval in ticks, 30 to a time unit).
planned_end <- function(start, interval, n) start + max(n - 1, 0) * interval / 30

write_3d <- function(path, values, wavelengths, interval = 30, start = 0, end = planned_end(start, interval, nrow(values))) {
    path <- check_path(path)
    storage.mode(values) <- "integer"
    invisible(vantor_result(.Call(vantor_r_write_3d, path, values, as.integer(wavelengths),
                                  as.double(c(interval, start, end))), path))
}

write_multichannel <- function(path, channels, ids, spectra, headers, wavelengths, interval = 30, start = 0,
                               end = planned_end(start, interval, nrow(channels))) {
    path <- check_path(path)
    storage.mode(channels) <- "integer"
    storage.mode(spectra) <- "integer"
    invisible(vantor_result(.Call(vantor_r_write_multichannel, path, channels, as.double(ids), spectra,
                                  as.double(headers), as.integer(wavelengths), as.double(c(interval, start, end))),
                            path))
}
