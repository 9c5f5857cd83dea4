# Publishes a checksum beside every archive the vendor serves: <archive>.sha256
# holding "<sha256>  <file name>", as sha256sum writes it.
# cmake -DFOLDER=<served folder> -P checksums.cmake
file(GLOB_RECURSE archives ${FOLDER}/*.zip ${FOLDER}/*.ZIP)
foreach(archive IN LISTS archives)
  file(SHA256 ${archive} sum)
  get_filename_component(name ${archive} NAME)
  file(WRITE ${archive}.sha256 "${sum}  ${name}\n")
endforeach()
