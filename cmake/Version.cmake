# SPDX-License-Identifier: GPL-2.0-or-later
# The one place the version is written; the main build and the fuzz project
# both take it as their project version. The release date goes into the
# manual pages and the AppStream release entry; debian/changelog's newest
# entry carries the same version and day (a test compares them), and a
# snapshot package is versioned from it by scripts/package-version.
set(DL_VERSION 0.3)
set(DL_RELEASE_DATE 2026-12-13)
