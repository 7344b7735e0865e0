# The package's own shared object goes to libs/ as usual; the C interface it
# links (libvantor_read.so and libvantor32.so) goes to lib/, where the run
# path of vantor.so finds it.
files <- Sys.glob(paste0("*", SHLIB_EXT))
dest <- file.path(R_PACKAGE_DIR, paste0("libs", R_ARCH))
dir.create(dest, recursive = TRUE, showWarnings = FALSE)
file.copy(files, dest, overwrite = TRUE)
# The symbol tables of the objects, which R's own install keeps beside the shared object.
if (file.exists("symbols.rds")) file.copy("symbols.rds", dest, overwrite = TRUE)
libdir <- readLines("vantor-libdir", n = 1L)
lib <- file.path(R_PACKAGE_DIR, "lib")
dir.create(lib, recursive = TRUE, showWarnings = FALSE)
for (name in c("libvantor_read.so", "libvantor32.so")) {
    if (!file.copy(file.path(libdir, name), lib, overwrite = TRUE)) stop("could not install ", name)
}
