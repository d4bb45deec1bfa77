# NBD read requests in a strace -xx log of sendmsg calls -> "offset length" per read
function hex(s,   i, v) { v = 0; for (i = 1; i <= length(s); i++) v = v * 16 + index("0123456789abcdef", substr(s, i, 1)) - 1; return v }
/iov_base="\\x25\\x60\\x95\\x13/ {
  s = $0; sub(/^[^"]*iov_base="/, "", s); sub(/".*/, "", s)
  n = split(s, b, "\\\\x")               # b[k + 1] is byte k of the request
  if (n < 29 || b[8] != "00" || b[9] != "00") next   # a read
  off = 0; for (k = 18; k <= 25; k++) off = off * 256 + hex(b[k])
  len = 0; for (k = 26; k <= 29; k++) len = len * 256 + hex(b[k])
  printf "%.0f %.0f\n", off, len
}
