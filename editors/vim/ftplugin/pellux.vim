" Pellux: comments are whole lines that begin with #, and :make checks the file with
" pellux-check (compiler/pellux.vim).
if exists('b:did_ftplugin')
  finish
endif
let b:did_ftplugin = 1

setlocal comments=:# commentstring=#\ %s
compiler pellux
let b:undo_ftplugin = 'setlocal comments< commentstring< makeprg< errorformat<'
