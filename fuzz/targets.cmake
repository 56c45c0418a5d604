# The fuzz targets and the libraries each one exercises. Shared by fuzz/CMakeLists.txt
# (libFuzzer builds) and tests/hostile/CMakeLists.txt (the corpora replayed in every build).
# Each target NAME has its source NAME_fuzz.cpp and its seed corpus corpus/NAME/.
set(SENTREL_FUZZ_TARGETS record_file page_image struct_page hexlay reclay voice_file transfer_sim)
set(SENTREL_FUZZ_LIBS_record_file formats)
set(SENTREL_FUZZ_LIBS_page_image formats)
set(SENTREL_FUZZ_LIBS_struct_page sentrel_engine)
set(SENTREL_FUZZ_LIBS_hexlay hexlay_core)
set(SENTREL_FUZZ_LIBS_reclay reclay_core)
set(SENTREL_FUZZ_LIBS_voice_file sentrel_engine)
set(SENTREL_FUZZ_LIBS_transfer_sim sentrel_simulation)
