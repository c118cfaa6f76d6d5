#!/bin/sh
# Runs vim_syntax_test.vim with the Vim files of editors/vim first in the runtime path; exit
# status 77 (skipped) where vim is missing. $1 is the source tree.
if ! command -v vim >/dev/null; then
    echo "vim not found: the Vim syntax test is skipped (Debian's vim installs it)"
    exit 77
fi
exec vim -Es -N -u NONE -i NONE --cmd "set runtimepath^=$1/editors/vim" \
    --cmd "let g:source = '$1'" -S "$1/tests/editors/vim_syntax_test.vim"
