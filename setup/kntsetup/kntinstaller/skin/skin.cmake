# The install window's skin, resource "ZIP" 249: font.xml, Layout/Layout.xml, the SVG images as
# they are (deflated), and the view backgrounds and logo rendered from their SVG sources into PNG
# at 100 %, 125 %, 150 %, 175 % and 200 % (stored). Built at build time; KNT_SKIN_ARCHIVE names it.
# rsvg-convert writes its PNGs with a fast deflate; optipng packs them again without loss (the
# same pixels, about 30 % fewer bytes) and drops their metadata chunks, which nobody reads.
find_program(RSVG_CONVERT NAMES rsvg-convert REQUIRED)
find_program(OPTIPNG NAMES optipng REQUIRED)

add_executable(knt_skin_zip ${CMAKE_CURRENT_LIST_DIR}/skin_zip.cpp)
target_link_libraries(knt_skin_zip PRIVATE dep::zip)
knt_warnings(knt_skin_zip)

set(skin_src ${CMAKE_CURRENT_LIST_DIR})
set(skin_out ${CMAKE_CURRENT_BINARY_DIR}/skin)
set(KNT_SKIN_ARCHIVE ${skin_out}/skin.zip CACHE INTERNAL "The install window skin archive (resource ZIP 249)")
set(skin_entries "font.xml=${skin_src}/font.xml=deflated" "Image/" "Layout/"
                 "Layout/Layout.xml=${skin_src}/Layout/Layout.xml=deflated")
set(skin_depends ${skin_src}/font.xml ${skin_src}/Layout/Layout.xml)

# name, width and height at 100 %
set(skin_pictures "BkViewInit:600:460" "InstallBk0:600:460" "BkViewComplete:600:460" "logo:100:24")
foreach(picture IN LISTS skin_pictures)
  string(REPLACE ":" ";" fields "${picture}")
  list(GET fields 0 name)
  list(GET fields 1 width)
  list(GET fields 2 height)
  foreach(percent 100 125 150 175 200)
    if(percent EQUAL 100)
      set(png_name "${name}.png")
    else()
      set(png_name "${name}@${percent}.png")
    endif()
    math(EXPR w "${width} * ${percent} / 100")
    math(EXPR h "${height} * ${percent} / 100")
    add_custom_command(OUTPUT ${skin_out}/Image/${png_name}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${skin_out}/Image
      COMMAND ${RSVG_CONVERT} -w ${w} -h ${h} -o ${skin_out}/Image/${png_name} ${skin_src}/art/${name}.svg
      COMMAND ${OPTIPNG} -quiet -o2 -strip all ${skin_out}/Image/${png_name}
      DEPENDS ${skin_src}/art/${name}.svg
      VERBATIM)
    list(APPEND skin_entries "Image/${png_name}=${skin_out}/Image/${png_name}=stored")
    list(APPEND skin_depends ${skin_out}/Image/${png_name})
  endforeach()
endforeach()

foreach(svg BtnInstall CheckLicence BkPath BtnSelectPath BtnMin BtnClose ProgressBk ProgressFore)
  list(APPEND skin_entries "Image/${svg}.svg=${skin_src}/Image/${svg}.svg=deflated")
  list(APPEND skin_depends ${skin_src}/Image/${svg}.svg)
endforeach()

add_custom_command(OUTPUT ${KNT_SKIN_ARCHIVE}
  COMMAND knt_skin_zip ${KNT_SKIN_ARCHIVE} ${skin_entries}
  DEPENDS knt_skin_zip ${skin_depends}
  VERBATIM)
add_custom_target(knt_skin DEPENDS ${KNT_SKIN_ARCHIVE})

# The program's icon, group 128 (type 14) with one image a size (type 3, ids 1 and up), drawn
# from the logo's mark (art/icon.svg) at build time. KNT_INSTALLER_ICON_RESOURCES holds the
# knt_add_resources entries; the target knt_installer_icon makes the files.
add_executable(knt_icon_group ${CMAKE_CURRENT_LIST_DIR}/icon_group.cpp)
knt_warnings(knt_icon_group)
set(icon_out ${CMAKE_CURRENT_BINARY_DIR}/icon)
set(icon_resources "")
set(icon_images "")
set(icon_files "")
set(icon_id 1)
foreach(size 16 24 32 48 64 256)
  set(png ${icon_out}/icon${size}.png)
  add_custom_command(OUTPUT ${png}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${icon_out}
    COMMAND ${RSVG_CONVERT} -w ${size} -h ${size} -o ${png} ${skin_src}/art/icon.svg
    DEPENDS ${skin_src}/art/icon.svg
    VERBATIM)
  list(APPEND icon_resources "#3|#${icon_id}|${png}")
  list(APPEND icon_images "${icon_id}=${png}")
  list(APPEND icon_files ${png})
  math(EXPR icon_id "${icon_id} + 1")
endforeach()
add_custom_command(OUTPUT ${icon_out}/group128.bin
  COMMAND knt_icon_group ${icon_out}/group128.bin ${icon_images}
  DEPENDS knt_icon_group ${icon_files}
  VERBATIM)
add_custom_target(knt_installer_icon DEPENDS ${icon_out}/group128.bin ${icon_files})
list(APPEND icon_resources "#14|#128|${icon_out}/group128.bin")
set(KNT_INSTALLER_ICON_RESOURCES ${icon_resources} CACHE INTERNAL "The installer's icon resources")
