# SPDX-License-Identifier: GPL-2.0-or-later
# cmake -DSOURCE=icon.svg -DOUTPUT=out.svg -DCOLOUR=rrggbb -P BadgeIcon.cmake:
# the icon with a round badge of that colour in its lower right corner,
# large enough to read at panel size.
file(READ ${SOURCE} svg)
string(REPLACE "</svg>"
    "  <circle cx=\"48\" cy=\"48\" r=\"14\" fill=\"#${COLOUR}\" stroke=\"#ffffff\" stroke-width=\"3\"/>\n</svg>"
    svg "${svg}")
get_filename_component(folder ${OUTPUT} DIRECTORY)
file(MAKE_DIRECTORY ${folder})
file(WRITE ${OUTPUT} "${svg}")
