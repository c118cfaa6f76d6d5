# bash completion for kiv: its options, file names for the template and after the options that
# take a FILE, folder names after those that take a DIR. The options are read from the command's own --help, so that the two agree.

# Lists the options of "$1 --help" as lines "NAME" or "NAME ARGUMENT"; "-h, --help" gives two.
_kiv_options() {
    local line names alternative
    "$1" --help 2>/dev/null | while IFS= read -r line; do
        [[ $line == "  -"* ]] || continue
        names=${line#  }
        names=${names%%  *}
        while [[ -n $names ]]; do
            alternative=${names%%, *}
            printf '%s\n' "$alternative"
            [[ $names == *", "* ]] && names=${names#*, } || names=
        done
    done
}

# Completes the word $2 of a kiv command line whose previous word is $3.
_kiv() {
    local current=$2 previous=$3 option
    local -a names=()
    COMPREPLY=()
    while IFS= read -r option; do
        if [[ $option == "$previous "* ]]; then
            # previous takes an argument: a file name, a folder name, or a value to type
            [[ $option == "$previous FILE" ]] && _kiv_files "$current"
            [[ $option == "$previous DIR" ]] && _kiv_folders "$current"
            return
        fi
        names+=("${option%% *}")
    done < <(_kiv_options "$1")
    if [[ $current == -* ]]; then
        mapfile -t COMPREPLY < <(compgen -W "${names[*]}" -- "$current")
    else
        _kiv_files "$current"
    fi
}

# Offers the file names that begin with $1.
_kiv_files() {
    compopt -o filenames 2>/dev/null
    mapfile -t COMPREPLY < <(compgen -f -- "$1")
}

# Offers the folder names that begin with $1.
_kiv_folders() {
    compopt -o filenames 2>/dev/null
    mapfile -t COMPREPLY < <(compgen -d -- "$1")
}

complete -F _kiv kiv
