" Checks the Pellux file type detection and syntax items of editors/vim on the sample
" program that the TextMate grammar test uses. Run from the repository root:
"   vim -N -u NONE -i NONE -n -es -S editors/vim/test/check_syntax.vim
" Prints each failure and exits non-zero when there is one.

let s:root = expand('<sfile>:p:h:h')
let &runtimepath = s:root . ',' . &runtimepath
filetype on
syntax on

let s:failures = []

" The syntax item at the first match of `pattern` on the line whose text is `line`.
function! s:expect(line, pattern, group) abort
  call cursor(1, 1)
  let lnum = search('^\V' . escape(a:line, '\') . '\$', 'cW')
  let col = lnum ? match(getline(lnum), a:pattern) + 1 : 0
  if col == 0
    call add(s:failures, 'not found: ' . a:line . ' / ' . a:pattern)
    return
  endif
  let got = synIDattr(synID(lnum, col, 1), 'name')
  if got !=# a:group
    call add(s:failures, printf('%s / %s: want "%s", got "%s"', a:line, a:pattern, a:group, got))
  endif
endfunction

function! s:expect_filetype(path, want) abort
  execute 'edit ' . fnameescape(a:path)
  if &filetype !=# a:want
    call add(s:failures, printf('%s: filetype "%s", want "%s"', a:path, &filetype, a:want))
  endif
endfunction

" A script without extension is recognised by its #! line.
let s:script = tempname()
call writefile(['#!/usr/bin/env pellux', 'say(1)'], s:script)
call s:expect_filetype(s:script, 'pellux')
call delete(s:script)
call s:expect_filetype(s:root . '/../vscode/test/sample.pellux', 'pellux')
" Every check sees the items as a parse from the first line gives them, so that an item
" which ran on past the end of its line would show on the lines after it.
syntax sync fromstart

let s:cases = [
      \ ['#!/usr/bin/env pellux', '#!', 'pelluxComment'],
      \ ['    # an indented comment line', 'indented', 'pelluxComment'],
      \ ['import(core)', 'import', 'pelluxImportKeyword'],
      \ ['import(files)', 'files', 'pelluxModule'],
      \ ['import(net)', 'net', 'pelluxImportError'],
      \ ['say("Hello\tworld \"quoted\" a-\>b")', 'say', 'pelluxCommand'],
      \ ['say("Hello\tworld \"quoted\" a-\>b")', 'Hello', 'pelluxString'],
      \ ['say("Hello\tworld \"quoted\" a-\>b")', '\\t', 'pelluxEscape'],
      \ ['say("Hello\tworld \"quoted\" a-\>b")', '\\"q', 'pelluxEscape'],
      \ ['say("Hello\tworld \"quoted\" a-\>b")', 'a-\zs\\>', 'pelluxEscape'],
      \ ['say("Hello\tworld \"quoted\" a-\>b")', ')$', ''],
      \ ['say("a->b")', '->', 'pelluxArrowError'],
      \ ['say("oops)', 'oops', 'pelluxString'],
      \ ['say(after_oops)', 'say', 'pelluxCommand'],
      \ ['say(after_oops)', 'after', ''],
      \ ['set(count, 41)', 'count', 'pelluxName'],
      \ ['set(count, 41)', '41', 'pelluxNumber'],
      \ ['set(t, f)', 't,', 'pelluxName'],
      \ ['set(t, f)', 'f', 'pelluxBoolean'],
      \ ['say(t)', '(\zst', 'pelluxBoolean'],
      \ ['say(true)', 'true', ''],
      \ ['say(-1.5e3)', '-1', 'pelluxNumber'],
      \ ['say(0x1A)', '0x', 'pelluxNumber'],
      \ ['say(+.5)', '+', 'pelluxNumber'],
      \ ['say(e5)', 'e5', ''],
      \ ['say(count) -> shown', '->', 'pelluxCaptureArrow'],
      \ ['say(count) -> shown', 'shown', 'pelluxCaptureName'],
      \ ['say((count)) -> shown', '->', 'pelluxCaptureArrow'],
      \ ['say((count)) -> shown', 'shown', 'pelluxCaptureName'],
      \ ['say(1) junk', 'junk', 'pelluxTrailingError'],
      \ ['say("a)") junk', 'junk', 'pelluxTrailingError'],
      \ ['say(1) -> shown junk', '->', 'pelluxTrailingError'],
      \ ['say(1) -> shown junk', 'junk', 'pelluxTrailingError'],
      \ ['set(count, 1) # note', '#', 'pelluxTrailingError'],
      \ ['comment(note) junk', 'junk', 'pelluxTrailingError'],
      \ ['read_file("app.conf")->settings', 'settings', 'pelluxCaptureName'],
      \ ['read_file("app.conf")->settings', 'read_file', 'pelluxCommand'],
      \ ['create_folder("backup")', 'create_folder', 'pelluxCommand'],
      \ ['print(1)', 'print', 'pelluxUnknownCommand'],
      \ ['comment(free text, even "quotes")', 'comment', 'pelluxCommand'],
      \ ['comment(free text, even "quotes")', 'quotes', 'pelluxCommentArgs'],
      \ ['comment(a -> b)', '->', 'pelluxArrowError'],
      \ ]
for [s:line, s:pattern, s:group] in s:cases
  call s:expect(s:line, s:pattern, s:group)
endfor

" In silent Ex mode :print is what reaches standard output.
let s:report = empty(s:failures) ? ['vim syntax: ' . len(s:cases) . ' checks passed'] : s:failures
enew!
call setline(1, s:report)
%print
if empty(s:failures)
  qall!
endif
cquit!
