" Vim syntax file
" Language: kiv templates
" Files:    *.kiv; NAME.TYPE.kiv (page.html.kiv) is highlighted as TYPE under the kiv items.
"
" The elements of the engine and their heads (attributes, quoted values), end tags and split
" tags, comments, references $[name] and #[name] with their modifiers, and expressions:
" $[= ...] and the values of expr, where and sort. Any other text is the underlying syntax's.

if exists('b:current_syntax')
  finish
endif

" The underlying syntax: b:kiv_subtype, or the extension before .kiv.
if !exists('b:kiv_subtype')
  let b:kiv_subtype = matchstr(expand('%:t'), '\.\zs\w\+\ze\.kiv$')
endif
if b:kiv_subtype !=# '' && b:kiv_subtype !=# 'kiv'
  if !exists('main_syntax')
    let main_syntax = 'kiv'
  endif
  execute 'runtime! syntax/' . b:kiv_subtype . '.vim'
  unlet! b:current_syntax
endif

" The kiv items start inside any group of the underlying syntax (an HTML attribute value, a
" script), but not inside those of kiv, which list what they hold.
syntax cluster kivGroups contains=kivGlobal,kivLocal,kivModifier,kivNumber,kivString,kivWordOperator,kivBoolean,kivOperator,kivFunction,kivParentheses,kivExpression,kivExpressionModifier,kivHead,kivEndTag,kivAttribute,kivExprAttribute,kivExprEquals,kivValue,kivExprValue,kivComment,kivCommentNested
let s:anywhere = 'containedin=ALLBUT,@kivGroups'

" References: a name (with the paths' dots) and an optional modifier.
execute 'syntax match kivGlobal /\$\[[A-Za-z0-9_.-]*\%(:[A-Za-z0-9_-]*\)\=\]/ contains=kivModifier ' . s:anywhere
execute 'syntax match kivLocal /#\[[A-Za-z0-9_.-]*\%(:[A-Za-z0-9_-]*\)\=\]/ contains=kivModifier ' . s:anywhere
syntax match kivModifier /:[A-Za-z0-9_-]*\ze\]/ contained

" Expressions: $[= EXPR] (an optional modifier before the "]") and the values of expr, where
" and sort. A "]" in a quoted text or closing a #[...] does not end $[= ...].
syntax cluster kivExpressionItems contains=kivNumber,kivString,kivWordOperator,kivOperator,kivBoolean,kivFunction,kivLocal,kivParentheses
syntax match kivNumber /\<\d\+\%(\.\d\+\)\=\%([eE][+-]\=\d\+\)\=\>/ contained
syntax region kivString start=/'/ skip=/''/ end=/'/ contained
syntax keyword kivWordOperator and or not eq ne lt le gt ge contained
syntax keyword kivBoolean true false contained
syntax match kivOperator /||\|&&\|[=!<>]=\|[!<>+*\/%~-]/ contained
syntax match kivFunction /\<[A-Za-z_]\w*\ze\s*(/ contained
syntax region kivParentheses matchgroup=kivOperator start=/(/ end=/)/ contained contains=@kivExpressionItems,kivGlobal transparent
execute 'syntax region kivExpression matchgroup=kivExpressionDelimiter start=/\$\[=/ end=/\]/ contains=@kivExpressionItems,kivExpressionModifier ' . s:anywhere
syntax match kivExpressionModifier /:[A-Za-z0-9_-]\+\ze\s*\]/ contained

" Elements: a head, "<" and a name followed by a blank, "/>" or ">", up to its ">" or "/>";
" an end tag.
let s:names = 'kiv\|mysql\|set\|if\|elif\|else\|for\|foreach\|empty\|while\|break\|continue\|call\|read\|include\|define\|render\|block'
execute 'syntax region kivHead matchgroup=kivTagName start=/<\%(' . s:names . '\)\ze\%( \|\/>\|>\)/ end=/\/\=>/ contains=kivAttribute,kivExprAttribute,kivValue ' . s:anywhere
execute 'syntax match kivEndTag /<\/\%(' . s:names . '\)>/ ' . s:anywhere
syntax match kivAttribute /[A-Za-z0-9_-]\+\ze=/ contained
syntax match kivExprAttribute /\<\%(expr\|where\|sort\)\ze="/ contained nextgroup=kivExprEquals
syntax match kivExprEquals /=/ contained nextgroup=kivExprValue
syntax region kivValue start=/"/ end=/"/ contained contains=kivGlobal,kivLocal,kivExpression
syntax region kivExprValue start=/"/ end=/"/ contained contains=@kivExpressionItems,kivGlobal

" Comments, which nest as other elements of one name do.
let s:commentHead = '<comment\%( \_[^>]*\)\=>'
execute 'syntax region kivComment matchgroup=kivComment start=/' . s:commentHead . '/ end=/<\/comment>/ contains=kivCommentNested ' . s:anywhere
execute 'syntax region kivCommentNested matchgroup=kivComment start=/' . s:commentHead . '/ end=/<\/comment>/ contained contains=kivCommentNested'

syntax sync fromstart

highlight default link kivGlobal Identifier
highlight default link kivLocal Identifier
highlight default link kivModifier Special
highlight default link kivExpressionDelimiter PreProc
highlight default link kivExpressionModifier Special
highlight default link kivNumber Number
highlight default link kivString String
highlight default link kivWordOperator Operator
highlight default link kivOperator Operator
highlight default link kivBoolean Boolean
highlight default link kivFunction Function
highlight default link kivTagName Statement
highlight default link kivEndTag Statement
highlight default link kivHead Statement
highlight default link kivAttribute Type
highlight default link kivExprAttribute Type
highlight default link kivValue String
highlight default link kivComment Comment
highlight default link kivCommentNested Comment

let b:current_syntax = 'kiv'
if exists('main_syntax') && main_syntax ==# 'kiv'
  unlet main_syntax
endif
