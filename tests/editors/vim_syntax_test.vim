" The Vim syntax files of editors/vim, run by vim_syntax_test.sh: every file of examples/ loads
" as a kiv file without an error, and the fixture's chosen places are in the expected groups.
" g:source is the source tree.

let s:failures = []

function! s:Fail(text) abort
  call add(s:failures, a:text)
endfunction

" Opens a file as a user would, and records any error that this raises.
function! s:Open(file) abort
  let v:errmsg = ''
  try
    execute 'silent edit! ' . fnameescape(a:file)
  catch
    call s:Fail(a:file . ': ' . v:exception)
  endtry
  if v:errmsg !=# ''
    call s:Fail(a:file . ': ' . v:errmsg)
  endif
endfunction

syntax on
filetype on

for s:file in sort(globpath(g:source . '/examples', '**/*.kiv', 0, 1))
  call s:Open(s:file)
  let s:subtype = s:file =~# '\.html\.kiv$' ? 'html' : ''
  if &filetype !=# 'kiv' || get(b:, 'current_syntax', '') !=# 'kiv'
    call s:Fail(s:file . ': filetype ' . &filetype . ', syntax ' . get(b:, 'current_syntax', ''))
  elseif b:kiv_subtype !=# s:subtype
    call s:Fail(s:file . ': under ' . b:kiv_subtype . ', not ' . s:subtype)
  endif
endfor

" Each case: a line of the fixture, a text on it (the place is its first byte, at its first
" occurrence) and the group there ('' for plain text).
let s:cases = [
  \ [1, '<kiv', 'kivTagName'],
  \ [1, 'filterblanklines', 'kivAttribute'],
  \ [1, '"true"', 'kivValue'],
  \ [1, '>', 'kivTagName'],
  \ [2, 'Not run', 'kivComment'],
  \ [2, '$[hidden]', 'kivComment'],
  \ [2, '<if', 'kivComment'],
  \ [2, '</comment>', 'kivComment'],
  \ [3, 'name=', 'kivAttribute'],
  \ [3, '$[site]', 'kivGlobal'],
  \ [3, ': #', 'kivValue'],
  \ [3, '#[page]', 'kivLocal'],
  \ [3, '/>', 'kivTagName'],
  \ [4, '<p', 'htmlTag'],
  \ [4, 'class', 'htmlArg'],
  \ [4, '$[cls', 'kivGlobal'],
  \ [4, ':html', 'kivModifier'],
  \ [4, 'Hello', ''],
  \ [4, '$[who', 'kivGlobal'],
  \ [4, ':raw', 'kivModifier'],
  \ [4, '#[name]', 'kivLocal'],
  \ [5, 'expr', 'kivExprAttribute'],
  \ [5, 'length', 'kivFunction'],
  \ [5, '#[items]', 'kivLocal'],
  \ [5, '> 2', 'kivOperator'],
  \ [5, '2 and', 'kivNumber'],
  \ [5, 'and', 'kivWordOperator'],
  \ [5, 'not', 'kivWordOperator'],
  \ [5, 'defined', 'kivFunction'],
  \ [5, 'many', ''],
  \ [5, '<elif', 'kivTagName'],
  \ [5, '''it', 'kivString'],
  \ [5, 's''"', 'kivString'],
  \ [5, '<else>', 'kivTagName'],
  \ [5, 'none', ''],
  \ [5, '</if>', 'kivEndTag'],
  \ [6, 'href', 'htmlArg'],
  \ [6, '$[name:url]', 'kivGlobal'],
  \ [6, '$[= fixed', 'kivExpressionDelimiter'],
  \ [6, 'fixed', 'kivFunction'],
  \ [6, 'qty', 'kivExpression'],
  \ [6, '1.5', 'kivNumber'],
  \ [6, ':html]', 'kivExpressionModifier'],
  \ [6, ']</a>', 'kivExpressionDelimiter'],
  \ [6, '</a>', 'htmlEndTag'],
  \ [6, 'b''', 'kivString'],
  \ [6, '#[c]', 'kivLocal'],
  \ [6, ']]', 'kivLocal'],
  \ [6, ']' . "\n", 'kivExpressionDelimiter'],
  \ [7, '<foreach', 'kivTagName'],
  \ [7, '$[rows]', 'kivGlobal'],
  \ [7, '<empty/>', 'kivTagName'],
  \ [7, '</foreach>', 'kivEndTag'],
  \ [8, 'plain', ''],
  \ [8, '<ifx>', 'htmlTag'],
  \ [8, '<if	x>', 'htmlTag'],
  \ [8, '$x', ''],
  \ [8, '#y', ''],
  \ [9, '</kiv>', 'kivEndTag'],
  \ ]

let s:fixture = g:source . '/tests/editors/syntax.html.kiv'
call s:Open(s:fixture)
for [s:line, s:text, s:group] in s:cases
  let s:column = stridx(getline(s:line) . "\n", s:text) + 1
  if s:column == 0
    call s:Fail(printf('line %d has no %s', s:line, string(s:text)))
    continue
  endif
  let s:found = synIDattr(synID(s:line, s:column, 1), 'name')
  if s:found !=# s:group
    call s:Fail(printf('line %d column %d (%s): %s, not %s', s:line, s:column, string(s:text), string(s:found), string(s:group)))
  endif
endfor

if empty(s:failures)
  qall!
endif
call writefile(s:failures, '/dev/stderr')
cquit!
