# Files written through the data library's own writers, read back and
# compared value for value; failures as vantor_error conditions.

write_chromatogram <- vantor:::write_chromatogram
write_3d <- vantor:::write_3d
write_multichannel <- vantor:::write_multichannel

test_that("a chromatogram comes back as time, value and marker", {
    path <- tempfile(fileext = ".dat")
    values <- c(0L, 5L, -7L, 2147483647L, -2147483647L, 300000L, as.integer(seq(-600, 600, by = 3)))
    write_chromatogram(path, values, period = 250L)
    expect_identical(kind(path), "chromatogram")
    ch <- read_chromatogram(path, period_unit = "ms", axis_unit = "s")
    expect_s3_class(ch, "data.frame")
    expect_identical(names(ch), c("time", "value", "marker"))
    expect_identical(ch$value, values)
    expect_identical(ch$marker, rep(0L, length(values)))
    expect_equal(ch$time, (seq_along(values) - 1) * 0.25)
    expect_identical(attr(ch, "period"), 250)
    expect_true(attr(ch, "closed"))
    in_min <- read_chromatogram(path, period_unit = "s", axis_unit = "min")
    expect_equal(in_min$time, (seq_along(values) - 1) * 250 / 60)
})

test_that("a stored -2147483648, which R's integers cannot hold, keeps its value as a double", {
    path <- tempfile(fileext = ".dat")
    # NA_integer_ has the bits of -2147483648: the internal writer passes
    # them on to the library unchanged, which stores that value.
    write_chromatogram(path, c(NA_integer_, 1L, -5L), period = 1L)
    v <- read_chromatogram(path)$value
    expect_type(v, "double")
    expect_identical(v, c(-2147483648, 1, -5))
})

test_that("a 3D file comes back as a spectra x wavelengths matrix", {
    path <- tempfile(fileext = ".r3")
    wl <- c(200L, 210L, 220L, 230L, 240L)
    values <- matrix(as.integer(outer(0:6, 0:4, function(i, j) i * 1000 - j * 7 + (i * j) %% 5)), nrow = 7)
    write_3d(path, values, wl, interval = 15, start = 0.5)
    expect_identical(kind(path), "3d")
    r <- read_3d(path)
    expect_identical(unname(r$values), values)
    expect_identical(colnames(r$values), as.character(wl))
    expect_identical(r$wavelengths, wl)
    expect_equal(r$times, 0.5 + (0:6) * 15 / 30)
    expect_true(r$closed)
    expect_identical(r$headers, as.double(0:6))
})

test_that("a multichannel file comes back as channels and spectra", {
    path <- tempfile(fileext = ".rm")
    channels <- matrix(as.integer(c(0:19 * 11 - 5, (0:19)^2, -(0:19))), ncol = 3)
    spectra <- matrix(as.integer(0:19 - 3), nrow = 5, byrow = TRUE)
    write_multichannel(path, channels, c(11, 22, 254), spectra, c(0, 6, 12, 18, 24), c(250L, 260L, 270L, 280L),
                       interval = 3, start = 0.5)
    expect_identical(kind(path), "multichannel")
    m <- read_multichannel(path)
    expect_identical(unname(m$channels), channels)
    expect_identical(colnames(m$channels), c("11", "22", "254"))
    expect_identical(m$channel_ids, c(11, 22, 254))
    expect_equal(m$times, 0.5 + (0:19) * 3 / 30)
    expect_identical(unname(m$spectra), spectra)
    expect_equal(m$spectrum_times, c(0, 6, 12, 18, 24) / 30)
    expect_identical(m$wavelengths, c(250L, 260L, 270L, 280L))
    expect_true(m$closed)
})

test_that("failures are vantor_error conditions with the code and its name", {
    missing <- file.path(tempdir(), "no-such-file.dat")
    e <- tryCatch(read_chromatogram(missing), vantor_error = function(e) e)
    expect_s3_class(e, "vantor_error")
    expect_identical(e$code, 7L)
    expect_identical(e$name, "IO_NOT_FOUND")
    expect_identical(e$path, missing)

    # A chromatogram cut inside its first block is damage, not an empty run.
    whole <- tempfile(fileext = ".dat")
    write_chromatogram(whole, as.integer(1:600), period = 10L)
    bytes <- readBin(whole, "raw", file.info(whole)$size)
    cut <- tempfile(fileext = ".dat")
    writeBin(bytes[seq_len(length(bytes) - 40L)], cut)
    e <- tryCatch(read_chromatogram(cut), vantor_error = function(e) e)
    expect_s3_class(e, "vantor_error")
    expect_true(e$code > 0L)
    expect_match(e$name, "^IO_")

    # A text file is no 3D file.
    text <- tempfile(fileext = ".r3")
    writeLines("not a data file", text)
    expect_identical(kind(text), "unknown")
    e <- tryCatch(read_3d(text), vantor_error = function(e) e)
    expect_identical(e$name, "IO_BAD_FORMAT")
})

test_that("units are checked before anything is read", {
    expect_error(read_chromatogram("x.dat", period_unit = "h"), "period_unit must be one of")
    expect_error(read_3d("x.r3", axis_unit = 3), "axis_unit must be one of")
})
