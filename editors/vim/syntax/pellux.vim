" Vim syntax file
" Language:  Pellux
" Filenames: *.pellux
"
" A Pellux line is blank, a comment, one of the two imports, or one command call
" name(arguments), optionally followed by -> variable. Where two items start at the same
" place the one defined later wins, so the general patterns come first.

if exists('b:current_syntax')
  finish
endif

syntax case match

" Command calls. A name that is none of the fifteen commands is refused when the
" program runs, so it is shown as an error.
syntax match pelluxUnknownCommand /^\s*\zs\h\w*\ze\s*(/
syntax match pelluxCommand /^\s*\zs\<\%(say\|set\|delete\|increment\|decrement\|read_file\|write_file\|copy_file\|rename_file\|file_exists\|create_folder\|store\|get\|stop\|comment\)\>\ze\s*(/

" Values: quoted strings with their escapes, the booleans t and f, numbers.
" A backslash escapes any character: \n is a line feed, \t a tab, \" a quote.
" "->" anywhere on a line starts a capture, even inside quotes: write -\> instead.
syntax match pelluxArrowError /->/ contained
syntax match pelluxEscape /\\./ contained
syntax region pelluxString start=/"/ skip=/\\./ end=/"/ end=/$/ oneline contains=pelluxEscape,pelluxArrowError
syntax match pelluxBoolean /\%(\w\|\.\)\@<![tf]\%(\w\|\.\)\@!/
syntax match pelluxNumber /\%(\w\|\.\)\@<![+-]\=\%(0[xX]\%(\x\+\.\=\x*\|\.\x\+\)\%([pP][+-]\=\d\+\)\=\|\%(\d\+\.\=\d*\|\.\d\+\)\%([eE][+-]\=\d\+\)\=\)\%(\w\|\.\)\@!/

" The first argument of these commands is a variable name, so t and f are names there.
syntax match pelluxName /\%(^\s*\%(set\|store\|delete\|increment\|decrement\)\s*(\s*\)\@<=\h\w*/

" comment(anything) does nothing: its text is shown as a comment.
syntax region pelluxCommentArgs matchgroup=pelluxCommand start=/^\s*\zscomment\s*(/ end=/)\ze[^)]*$/ oneline contains=pelluxArrowError

" A capture at the end of a statement: -> variable.
syntax match pelluxCaptureArrow /->\ze\s*\h\w*\s*$/
syntax match pelluxCaptureName /\%(->\s*\)\@<=\h\w*\ze\s*$/

" After the last ) of a statement stands nothing, or a capture -> name; any other text
" is refused when the program runs.
syntax match pelluxTrailingError /)\@<=\%(\s*\%(->\s*\h\w*\s*\)\=$\)\@![^)]*$/

" The two accepted imports; any other import line is refused.
syntax match pelluxImportError /^\s*import(.*$/
syntax match pelluxImport /^\s*import(\%(core\|files\))\s*$/ contains=pelluxImportKeyword,pelluxModule
syntax match pelluxImportKeyword /\<import\>/ contained
syntax match pelluxModule /\<\%(core\|files\)\>/ contained

" A comment is a whole line whose first non-blank character is #; a #! first line too.
syntax keyword pelluxTodo TODO FIXME XXX contained
syntax match pelluxComment /^\s*#.*$/ contains=pelluxTodo

highlight default link pelluxComment Comment
highlight default link pelluxTodo Todo
highlight default link pelluxImportKeyword Include
highlight default link pelluxModule Include
highlight default link pelluxImportError Error
highlight default link pelluxCommand Function
highlight default link pelluxUnknownCommand Error
highlight default link pelluxString String
highlight default link pelluxEscape SpecialChar
highlight default link pelluxArrowError Error
highlight default link pelluxBoolean Boolean
highlight default link pelluxNumber Number
highlight default link pelluxName Identifier
highlight default link pelluxCaptureArrow Operator
highlight default link pelluxCaptureName Identifier
highlight default link pelluxTrailingError Error
highlight default link pelluxCommentArgs Comment

let b:current_syntax = 'pellux'
