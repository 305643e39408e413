" Pellux programs: *.pellux files, and scripts whose first line runs pellux.
autocmd BufRead,BufNewFile *.pellux setfiletype pellux
autocmd BufRead * if getline(1) =~# '^#!.*\<pellux\>' | setfiletype pellux | endif
