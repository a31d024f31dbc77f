#!/usr/bin/env bash
# Writes the reference worksheet files byte by byte from the record layout, independently of the
# writer under test. Run it from anywhere; it writes into its own folder.
#   record header: type (2 bytes), body length (2 bytes), little-endian
#   BOF   09 00 04 00 | version 02 00 | worksheet 10 00
#   NUMBER 03 00 0F 00 | row | column | 3 attribute bytes | IEEE 754 double, little-endian
#   LABEL 04 00 (8+n) | row | column | 3 attribute bytes | n | n text bytes
#   EOF   0A 00 00 00
#   FONT  31 00 0A 00 | height C8 00 (200 twips) | options 00 00 | name length 05 | "Arial"
#   XF    43 00 04 00 | font 00 | unused 00 | format and protection 00 | alignment and borders 00
#   CODEPAGE 42 00 02 00 | code page number
set -euo pipefail
cd "$(dirname "$0")"

bof='\x09\x00\x04\x00\x02\x00\x10\x00'
eof='\x0a\x00\x00\x00'

# Empty worksheet: BOF and EOF only, 12 bytes.
printf "$bof$eof" > empty.xls

# 'ab' at row 1, column 2.
printf "$bof"'\x04\x00\x0a\x00\x01\x00\x02\x00\x00\x00\x00\x02ab'"$eof" > label_ab.xls

# The empty text at row 4, column 1: n = 0, body length 8.
printf "$bof"'\x04\x00\x08\x00\x04\x00\x01\x00\x00\x00\x00\x00'"$eof" > label_empty.xls

# A 300-byte text of 'A'..'Z' repeated, at row 0, column 0: cut to 255 bytes, body length 263.
{
  printf "$bof"'\x04\x00\x07\x01\x00\x00\x00\x00\x00\x00\x00\xff'
  for ((i = 0; i < 255; i++)); do printf "\\x$(printf %02x $((65 + i % 26)))"; done
  printf "$eof"
} > label_255.xls

# Numbers first, then texts, each in row then column order:
# 0.1 at (0,1), -2 at (1,0), 'x' at (0,0), 'hello' at (2,3).
{
  printf "$bof"
  printf '\x03\x00\x0f\x00\x00\x00\x01\x00\x00\x00\x00\x9a\x99\x99\x99\x99\x99\xb9\x3f'
  printf '\x03\x00\x0f\x00\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\xc0'
  printf '\x04\x00\x09\x00\x00\x00\x00\x00\x00\x00\x00\x01x'
  printf '\x04\x00\x0d\x00\x02\x00\x03\x00\x00\x00\x00\x05hello'
  printf "$eof"
} > mixed.xls

# 'z' at row 3, column 5 alone.
printf "$bof"'\x04\x00\x09\x00\x03\x00\x05\x00\x00\x00\x00\x01z'"$eof" > growth.xls

# 'ab' at row 1, column 2 after the default cell format (one FONT and one XF record).
printf "$bof"'\x31\x00\x0a\x00\xc8\x00\x00\x00\x05Arial''\x43\x00\x04\x00\x00\x00\x00\x00'\
'\x04\x00\x0a\x00\x01\x00\x02\x00\x00\x00\x00\x02ab'"$eof" > format_ab.xls

# Code page 936 (A8 03) after BOF, then the default cell format, and the GBK bytes of '中文' (D6 D0
# CE C4) at row 0, column 0.
printf "$bof"'\x42\x00\x02\x00\xa8\x03''\x31\x00\x0a\x00\xc8\x00\x00\x00\x05Arial'\
'\x43\x00\x04\x00\x00\x00\x00\x00''\x04\x00\x0c\x00\x00\x00\x00\x00\x00\x00\x00\x04\xd6\xd0\xce\xc4'"$eof" \
  > codepage_936.xls
