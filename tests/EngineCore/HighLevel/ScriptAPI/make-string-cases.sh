#!/bin/sh
# Records the stock Lua 5.1 interpreter's results of StringCases.lua into
# StringCases.expected (run again after changing the cases).
cd "$(dirname "$0")" &&
lua5.1 -e "dofile ( 'StringCases.lua' ) RunCases ( ) for i = 1, #OUT do io.write ( OUT [ i ], '\n' ) end" >StringCases.expected
