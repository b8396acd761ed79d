# cmake -DDIR=site -DNAMES=a,b,... -DTEMPLATE=sw.js -DOUT=site/sw.js -P site_worker.cmake:
# writes the site's service worker from its template, with the SHA-256 of each named file of
# the site (FILES) and the site's version (VERSION: the first 16 hex digits of the SHA-256 of
# those names and hashes and of the template's), so that any change to any file of the site
# changes the worker and its version. Any other file in the folder (left there by an older
# build) is removed: the folder holds the site alone.
cmake_policy(VERSION 3.25)
string(REPLACE "," ";" names "${NAMES}")
list(SORT names)
set(files "")
set(all "")
foreach(name ${names})
  file(SHA256 ${DIR}/${name} hash)
  string(APPEND files "\n  \"${name}\": \"${hash}\",")
  string(APPEND all "${name} ${hash}\n")
endforeach()
file(SHA256 ${TEMPLATE} hash)
string(APPEND all "sw.js ${hash}\n")
string(SHA256 version "${all}")
string(SUBSTRING "${version}" 0 16 version)
file(READ ${TEMPLATE} text)
string(REPLACE "@KORVA_SITE_VERSION@" "${version}" text "${text}")
string(REPLACE "/* @KORVA_SITE_FILES@ */ {}" "{${files}\n}" text "${text}")
file(WRITE ${OUT} "${text}")
file(GLOB present RELATIVE ${DIR} ${DIR}/*)
foreach(name ${present})
  get_filename_component(out_name ${OUT} NAME)
  if(NOT name IN_LIST names AND NOT name STREQUAL out_name)
    file(REMOVE_RECURSE ${DIR}/${name})
  endif()
endforeach()
