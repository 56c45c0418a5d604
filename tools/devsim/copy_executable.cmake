# Copies SRC to DST and makes DST executable (cmake -DSRC=... -DDST=... -P this file).
get_filename_component(dst_dir "${DST}" DIRECTORY)
file(MAKE_DIRECTORY "${dst_dir}")
file(COPY_FILE "${SRC}" "${DST}")
file(CHMOD "${DST}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
     GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
