" Checks that :make in a Pellux buffer runs pellux-check (compiler/pellux.vim, set by the
" ftplugin) and fills the quickfix list with its errors and warnings at their lines and
" columns. Run from the repository root, with the checker in $PELLUX_CHECK (else
" build/pellux-check):
"   vim -N -u NONE -i NONE -n -es -S editors/vim/test/check_compiler.vim
" Prints each failure and exits non-zero when there is one.

let s:root = expand('<sfile>:p:h:h')
let &runtimepath = s:root . ',' . &runtimepath
filetype plugin on
let g:pellux_check = empty($PELLUX_CHECK) ? fnamemodify('build/pellux-check', ':p') : $PELLUX_CHECK

let s:failures = []
let s:dir = tempname()
call mkdir(s:dir)
let s:file = s:dir . '/bad.pellux'
call writefile(['say("a")', 'say(oops)', 'get(k)', 'print(1)', 'stop()', 'say(never)'],
      \ s:file)
execute 'edit ' . fnameescape(s:file)
if &filetype !=# 'pellux' || &makeprg !~# 'pellux-check'
  call add(s:failures, printf('filetype "%s", makeprg "%s"', &filetype, &makeprg))
endif
" The checker's output goes to the error file only, not to the screen too.
set shellpipe=>%s\ 2>&1
silent make!

" [line, column, type, text] of each entry the checker's output must give.
let s:want = [
      \ [2, 5, 'e', 'unknown or unsupported value: oops'],
      \ [3, 5, 'w', "no variable 'k' here: get takes it from the store, and fails if the store has none"],
      \ [4, 1, 'e', "command 'print' is not implemented by the native kernel yet"],
      \ ]
let s:got = map(filter(getqflist(), 'v:val.valid'),
      \ '[v:val.lnum, v:val.col, v:val.type, v:val.text]')
if s:got != s:want
  call add(s:failures, 'quickfix list: ' . string(s:got))
endif
for s:entry in filter(getqflist(), 'v:val.valid')
  if bufname(s:entry.bufnr) !=# s:file
    call add(s:failures, 'entry in ' . bufname(s:entry.bufnr))
  endif
endfor
call delete(s:dir, 'rf')

" In silent Ex mode :print is what reaches standard output.
let s:report = empty(s:failures) ? ['vim compiler: :make gave ' . len(s:want) . ' entries'] : s:failures
enew!
call setline(1, s:report)
%print
if empty(s:failures)
  qall!
endif
cquit!
