# The one place the version is written; the main build and the fuzz project
# both take it as their project version.
set(DL_VERSION 0.2)
