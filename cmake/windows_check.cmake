# The Windows-header check. installer/ is Windows code: every source of it must compile against
# the real Windows headers of MinGW-w64, with the third-party libraries' own headers and our
# kits' headers on the include path, and nothing of Linux or of the stand-in's own namespace.
# The target windows_check, part of the whole build, runs one `-fsyntax-only` compile per source
# (in parallel with the rest of the build, again only for what changed since); a failing compile
# keeps its errors beside its stamp instead of stopping the build. The test windows_headers brings
# the target up to date and fails with each failing file's errors.
# By hand: cmake --build --preset release --target windows_check, then ctest -R windows_headers
#
# The two seams below reach the stand-in's system root on purpose and are the only exceptions.
set(CORVANE_WINDOWS_CHECK_EXEMPT
  common/base/built_in_settings.cpp  # the built-in settings with the root's per-machine overrides
  common/http/trusted_ca.cpp         # the CA bundle that HTTPS trusts, kept in the root
)

# Headers of the third-party libraries the installer may call, gathered (by symbolic links)
# into one folder: the host's include folder as a whole would hide the Windows C library.
set(CORVANE_WINDOWS_CHECK_THIRD_PARTY
  curl openssl zlib.h zconf.h sqlite3.h SQLiteCpp nlohmann fmt
  cairo  # skin/skin_painter, the build-time tool that draws the skin (includes <cairo.h>)
)

find_program(CORVANE_MINGW_CXX x86_64-w64-mingw32-g++-posix)
if(NOT CORVANE_MINGW_CXX)
  add_test(NAME windows_headers COMMAND ${CMAKE_COMMAND} -E echo
    "The Windows-header check needs x86_64-w64-mingw32-g++-posix: run scripts/setup.")
  set_tests_properties(windows_headers PROPERTIES WILL_FAIL TRUE)
  return()
endif()

set(check_dir ${CMAKE_BINARY_DIR}/windows_check)
set(third_party_dir ${check_dir}/include)
file(REMOVE_RECURSE ${third_party_dir})
foreach(name ${CORVANE_WINDOWS_CHECK_THIRD_PARTY})
  set(found FALSE)
  # A folder may be split between the common and the architecture's include folder (openssl).
  foreach(root /usr/include /usr/include/${CMAKE_LIBRARY_ARCHITECTURE})
    if(IS_DIRECTORY ${root}/${name})
      file(GLOB entries ${root}/${name}/*)
      file(MAKE_DIRECTORY ${third_party_dir}/${name})
      foreach(entry ${entries})
        get_filename_component(entry_name ${entry} NAME)
        file(CREATE_LINK ${entry} ${third_party_dir}/${name}/${entry_name} SYMBOLIC)
      endforeach()
      set(found TRUE)
    elseif(EXISTS ${root}/${name})
      file(CREATE_LINK ${root}/${name} ${third_party_dir}/${name} SYMBOLIC)
      set(found TRUE)
    endif()
  endforeach()
  if(NOT found)
    message(FATAL_ERROR "Windows-header check: no header ${name} under /usr/include")
  endif()
endforeach()

# Kits keep their headers in a folder of their own (dui/, teemo/, ...) or at the top of their
# include folder (wintoastlib.h). An include folder with a header of Windows' own at its top
# (windows.h, winhttp.h, wbemidl.h: one MinGW-w64 ships too) stands in for Windows itself and stays
# off the path, so that the real header answers.
get_filename_component(mingw_bin ${CORVANE_MINGW_CXX} DIRECTORY)
set(mingw_windows_includes ${mingw_bin}/../x86_64-w64-mingw32/include)
if(NOT EXISTS ${mingw_windows_includes}/windows.h)
  message(FATAL_ERROR "Windows-header check: no windows.h under ${mingw_windows_includes}")
endif()
set(kit_includes)
file(GLOB platform_includes LIST_DIRECTORIES true ${CMAKE_SOURCE_DIR}/platform/*/include)
list(SORT platform_includes)
foreach(dir ${platform_includes})
  file(GLOB top_headers RELATIVE ${dir} ${dir}/*.h)
  set(stands_for_windows FALSE)
  foreach(header ${top_headers})
    if(EXISTS ${mingw_windows_includes}/${header})
      set(stands_for_windows TRUE)
    endif()
  endforeach()
  if(NOT stands_for_windows)
    list(APPEND kit_includes -I${dir})
  endif()
endforeach()

set(installer_dir ${CMAKE_SOURCE_DIR}/installer)
# The flags, in a response file so that a failure shows a short command; written only when they
# change, and every compile depends on it.
set(flags -std=c++20 -DUNICODE -D_UNICODE -DNOMINMAX
  -I${installer_dir} ${kit_includes} -isystem ${third_party_dir} -isystem ${third_party_dir}/cairo)
list(JOIN flags "\n" flags_text)
set(flags_file ${check_dir}/flags.rsp)
file(CONFIGURE OUTPUT ${flags_file} CONTENT "${flags_text}\n")

# The forced prelude (standard library, windows.h, then the poisoned names), precompiled once:
# reading those headers is most of each compile otherwise. A larger prelude (JSON, libcurl) costs
# more to load in every compile than it saves.
set(prelude ${check_dir}/prelude.h)
configure_file(${CMAKE_SOURCE_DIR}/cmake/windows_check_poison.h ${prelude} COPYONLY)
add_custom_command(OUTPUT ${prelude}.gch
  COMMAND ${CORVANE_MINGW_CXX} @${flags_file} -w -x c++-header -MD -MT ${prelude}.gch -MF ${prelude}.gch.d
          ${prelude} -o ${prelude}.gch
  DEPENDS ${flags_file} ${prelude}
  DEPFILE ${prelude}.gch.d
  COMMENT "Windows headers: the precompiled prelude"
  VERBATIM)

file(GLOB_RECURSE installer_sources CONFIGURE_DEPENDS RELATIVE ${installer_dir} ${installer_dir}/*.cpp)
list(SORT installer_sources)
list(REMOVE_ITEM installer_sources ${CORVANE_WINDOWS_CHECK_EXEMPT})
set(stamps)
foreach(source ${installer_sources})
  set(stamp ${check_dir}/${source}.ok)
  # On failure the errors stay in <stamp>.err and the stamp goes, so that the next build checks
  # the file again.
  add_custom_command(OUTPUT ${stamp}
    COMMAND sh -c "\"$0\" @\"$1\" -fsyntax-only -include \"$2\" -MD -MT \"$3\" -MF \"$3.d\" \"$4\" 2>\"$3.err\" \
                   && rm -f \"$3.err\" && touch \"$3\" || rm -f \"$3\""
            ${CORVANE_MINGW_CXX} ${flags_file} ${prelude} ${stamp} ${installer_dir}/${source}
    DEPENDS ${flags_file} ${prelude}.gch
    DEPFILE ${stamp}.d
    COMMENT "Windows headers: installer/${source}"
    VERBATIM)
  list(APPEND stamps ${stamp})
endforeach()
add_custom_target(windows_check ALL DEPENDS ${stamps})

list(JOIN installer_sources "\n" sources_text)
set(sources_file ${check_dir}/sources.txt)
file(CONFIGURE OUTPUT ${sources_file} CONTENT "${sources_text}\n")
add_test(NAME windows_headers COMMAND ${CMAKE_COMMAND} -DBUILD_DIR=${CMAKE_BINARY_DIR} -DCHECK_DIR=${check_dir}
  -DSOURCES_FILE=${sources_file} -P ${CMAKE_SOURCE_DIR}/cmake/windows_check_report.cmake)
# Started first and given time: on a build folder where the whole build has not run yet, the test
# does the compiles itself.
set_tests_properties(windows_headers PROPERTIES COST 10000 TIMEOUT 900)
