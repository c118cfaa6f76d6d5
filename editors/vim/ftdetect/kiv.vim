" kiv templates: *.kiv, with the syntax that the name gives before .kiv under it (HTML for
" *.html.kiv); see syntax/kiv.vim.
autocmd BufNewFile,BufRead *.kiv set filetype=kiv
