# SPDX-License-Identifier: GPL-2.0-or-later
# Every module's headers are included as "<folder>/<file>.h". Each module
# target gets an include folder of its own under the build tree, holding one
# link to the module's source folder, in place of the repository root: a
# target then sees the headers of the modules it links, and an include of any
# other module fails to compile. scripts/check-layering checks the finer rule
# of ARCHITECTURE.md's table on top of this.
function(dl_module_headers target folder)
    set(root "${CMAKE_BINARY_DIR}/include/${target}")
    cmake_path(GET folder PARENT_PATH parent)
    file(MAKE_DIRECTORY "${root}/${parent}")
    file(CREATE_LINK "${PROJECT_SOURCE_DIR}/${folder}" "${root}/${folder}" SYMBOLIC)
    target_include_directories(${target} PUBLIC "${root}")
endfunction()
