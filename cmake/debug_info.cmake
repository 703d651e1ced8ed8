# qs_separate_debug_info(TARGET): after linking, moves TARGET's debug
# information into a file beside it (TARGET.debug on ELF systems, TARGET.dSYM
# on macOS) and leaves the executable linked to it. The executable keeps its
# build id (UUID on macOS), which names the debug file to the crash service.
function(qs_separate_debug_info target)
  if(APPLE)
    add_custom_command(TARGET ${target} POST_BUILD
      COMMAND dsymutil $<TARGET_FILE:${target}> -o $<TARGET_FILE:${target}>.dSYM
      COMMAND strip -S $<TARGET_FILE:${target}>
      VERBATIM)
  else()
    find_program(QS_OBJCOPY NAMES objcopy REQUIRED)
    add_custom_command(TARGET ${target} POST_BUILD
      COMMAND ${QS_OBJCOPY} --only-keep-debug $<TARGET_FILE:${target}> $<TARGET_FILE:${target}>.debug
      COMMAND ${QS_OBJCOPY} --strip-debug --add-gnu-debuglink=$<TARGET_FILE:${target}>.debug $<TARGET_FILE:${target}>
      WORKING_DIRECTORY $<TARGET_FILE_DIR:${target}>
      VERBATIM)
  endif()
endfunction()
