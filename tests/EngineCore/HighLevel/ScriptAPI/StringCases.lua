-- Calls of the string library's functions (and of the package functions
-- that share a name and a meaning with them) whose results the engine's
-- string package must give exactly as the stock Lua 5.1 interpreter does.
-- RunCases fills OUT with one line per case: "ok" and the results, each
-- with its bytes outside letters, digits, punctuation and space written as
-- \<decimal>, or "error" and the message.
-- make-string-cases.sh records the interpreter's lines in StringCases.expected.
CASES = {
    "string.len ( 'hello' )",
    "string.len ( '' )",
    "string.len ( 'a\\0b' )",
    "string.len ( 12.5 )",
    "string.sub ( 'hello', 2, 4 )",
    "string.sub ( 'hello', -3 )",
    "string.sub ( 'hello', 0 )",
    "string.sub ( 'hello', 10 )",
    "string.sub ( 'hello', 2, -2 )",
    "string.sub ( 'hello', -100, 100 )",
    "string.char ( 72, 105, 0, 255 )",
    "string.char ( )",
    "string.rep ( 'ab', 3 )",
    "string.rep ( 'ab', 0 )",
    "string.rep ( 'ab', -1 )",
    "string.byte ( 'ABC' )",
    "string.byte ( 'ABC', 2 )",
    "string.byte ( 'ABC', -1 )",
    "string.byte ( 'ABC', 10 )",
    "string.byte ( 'ABC', 1, 3 )",
    "string.find ( 'hello world', 'o w' )",
    "string.find ( 'hello world', 'l+' )",
    "string.find ( 'hello', 'l', 1, true )",
    "string.find ( 'a.b', '.', 1, true )",
    "string.find ( 'a.b', '%.' )",
    "string.find ( 'hello', 'xyz' )",
    "string.find ( 'hello', 'l', -2 )",
    "string.find ( 'key = value', '(%w+)%s*=%s*(%w+)' )",
    "string.find ( 'abc', '' )",
    "string.find ( 'abc', '[b-c]+$' )",
    "string.gsub ( 'hello world', 'o', '0' )",
    "string.gsub ( 'hello world', '(%w+)', '<%1>' )",
    "string.gsub ( 'abc', '%w', '%0%0', 2 )",
    "string.gsub ( 'abc', '', '-' )",
    "string.gsub ( 'x = 1, y = 2', '(%w+) = (%w+)', '%2 = %1' )",
    "string.gsub ( 'abc', 'b', function ( c ) return string.upper ( c ) .. '!' end )",
    "string.gsub ( 'hello', 'l', { l = 'L' } )",
    "string.format ( '%5.2f|%d|%s', 3.5, 42, 'x' )",
    "string.format ( '%q', 'a\\nb\"c\\0' )",
    "string.format ( '%x %X %o %c %e %g', 255, 255, 8, 65, 1024, 0.5 )",
    "string.format ( '%-5s|%05d|%+d|% d', 'ab', 42, 7, 7 )",
    "string.format ( '%%|%10.3s|', 'abcdef' )",
    "string.format ( '%s %s', 1, 2.5 )",
    "string.format ( '%d', 3.75 )",
    "string.lower ( 'MiXeD 123 ZZ' )",
    "string.upper ( 'MiXeD 123 zz' )",
    "string.reverse ( 'abc' )",
    "string.reverse ( '' )",
    "( function ( ) local s = '' for w in string.gfind ( 'one two three', '%a+' ) do s = s .. w .. ';' end return s end ) ( )",
    "( function ( ) local s = '' for k, v in string.gfind ( 'a=1, b=2', '(%w+)=(%w+)' ) do s = s .. k .. v end return s end ) ( )",
    "string.sub ( )",
    "string.rep ( )",
    "string.char ( 256 )",
    "string.format ( '%d', 'x' )",
    "string.format ( '%y', 1 )",
    "string.format ( '%123d', 1 )",
    "string.gsub ( 'abc', '(', 'x' )",
    "string.find ( 'abc', '%' )",
}

local function escape ( s )
    return ( string.gsub ( s, '[^%w%p ]', function ( c ) return '\\' .. string.byte ( c ) end ) )
end

local function pack ( ... )
    return select ( '#', ... ), { ... }
end

-- r holds pcall's results: the status, then the values or the message.
local function line ( n, r )
    if not r [ 1 ] then
        return 'error ' .. escape ( tostring ( r [ 2 ] ) )
    end
    local s = 'ok'
    for i = 2, n do
        s = s .. ' [' .. escape ( tostring ( r [ i ] ) ) .. ']'
    end
    return s
end

function RunCases ( )
    OUT = { }
    for i, c in ipairs ( CASES ) do
        OUT [ i ] = line ( pack ( pcall ( loadstring ( 'return ' .. c ) ) ) )
    end
end
