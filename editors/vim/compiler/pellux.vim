" Vim compiler file for Pellux: with :compiler pellux, :make runs pellux-check on the
" current file and fills the quickfix list with its findings, errors and warnings, each at
" its line and column. g:pellux_check names the checker when it is not on PATH.
if exists('current_compiler')
  finish
endif
let current_compiler = 'pellux'

if exists(':CompilerSet') != 2
  command -nargs=* CompilerSet setlocal <args>
endif

" pellux-check FILE:LINE:COLUMN: error: MESSAGE (or warning:); the column counts bytes,
" as Vim's %c does.
execute 'CompilerSet makeprg=' .
      \ escape(get(g:, 'pellux_check', 'pellux-check'), ' \|"') . '\ %:S'
CompilerSet errorformat=%f:%l:%c:\ %trror:\ %m,%f:%l:%c:\ %tarning:\ %m
