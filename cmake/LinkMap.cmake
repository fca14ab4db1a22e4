# A linker map beside a program: "name address" lines (address relative to the load address, 8 hex
# digits), read by the stack trace when the program exports no symbols of its own.
function(zq_link_map target)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND sh -c "nm -n --defined-only \"$1\" | awk '$2 ~ /^[TtWw]$/ { print $3, substr($1, length($1) - 7) }' > \"$1.map\""
            sh $<TARGET_FILE:${target}>
    VERBATIM)
endfunction()
