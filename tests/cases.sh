# Cases of a shell test: each runs on its own, a failing one says what failed and the script goes on to the
# next; the script ends with a line of its counts and exits 1 if any case failed.
# Usage in a test (after set -euo pipefail):
#   source "$(dirname "$0")/cases.sh"          (tests/cli/lib.sh sources it for the cli tests)
#   one_case()   { ...; [ ... ] || fail "what is wrong"; }
#   run_case "the name of the case" one_case [ARG...]
#   run_case_after "an earlier case" "a case that uses its outputs" other_case [ARG...]
#   run_case_after "one case|another" "a case that uses the outputs of both" third_case
#   end_cases
# A case runs in a subshell with errexit: any command that fails outside a test (if, ||, &&) ends the case,
# named with its line; `fail MESSAGE` ends it with the message. Files made by a case stay for the later
# ones; variables it sets do not. A case run after one that failed is not run, and is counted so.
# Outside a case (the script's preparations), a failure ends the script, with the counts so far.

cases_script=$(basename "$0" .sh)
cases_script=${cases_script%_test}
cases_passed=0
cases_failed=0
cases_not_run=0
cases_ended=no
current_case=""
declare -A case_outcome=()

# fail MESSAGE: the current case (or, outside one, the script) fails with MESSAGE.
fail() {
    if [ -n "$current_case" ]; then
        echo "FAIL: $current_case: $*" >&2
    else
        echo "FAIL: $*" >&2
    fi
    exit 1
}

# Names the command that failed, where that ends the case (errexit is on), and once: not again in the
# command substitutions around it.
cases_on_error() {
    local status=$1 line=$2 command=$3 file=${4##*/}
    [[ $- == *e* ]] && [ "$BASH_SUBSHELL" -eq "$case_depth" ] || return 0
    echo "FAIL: ${current_case:-$cases_script}: $file line $line: '$command' exited with status $status" >&2
}

# cases_summary: the line of counts.
cases_summary() {
    local line="$cases_script: $cases_passed passed, $cases_failed failed"
    [ "$cases_not_run" -eq 0 ] || line+=", $cases_not_run not run (an earlier case they need failed)"
    echo "$line"
}

# run_case NAME FUNCTION [ARG...]: runs one case and counts it; says "ok: NAME" or "failed: NAME" after it.
run_case() {
    local name=$1
    shift
    local status
    set +e
    (
        current_case=$name
        case_depth=$BASH_SUBSHELL
        cases_cleanup=()
        trap cases_end_case EXIT
        set -eE
        trap 'cases_on_error $? $LINENO "$BASH_COMMAND" "${BASH_SOURCE[0]:-}"' ERR
        "$@"
    )
    status=$?
    set -e
    if [ "$status" -eq 0 ]; then
        echo "ok: $name"
        cases_passed=$((cases_passed + 1))
        case_outcome[$name]=passed
    else
        echo "failed: $name (exit status $status)"
        cases_failed=$((cases_failed + 1))
        case_outcome[$name]=failed
    fi
}

# run_case_after EARLIER NAME FUNCTION [ARG...]: runs the case only if the case EARLIER passed (EARLIER may
# name several, separated by '|').
run_case_after() {
    local earlier=$1 name=$2 needed outcome
    shift 2
    local -a needs
    IFS='|' read -r -a needs <<< "$earlier"
    for needed in "${needs[@]}"; do
        outcome=${case_outcome[$needed]:-unknown}
        if [ "$outcome" = unknown ]; then
            echo "FAIL: $name: it needs the case '$needed', which has not run" >&2
            cases_failed=$((cases_failed + 1))
            case_outcome[$name]=failed
            return 0
        elif [ "$outcome" != passed ]; then
            echo "not run: $name (it needs '$needed', which did not pass)" >&2
            cases_not_run=$((cases_not_run + 1))
            case_outcome[$name]=not-run
            return 0
        fi
    done
    run_case "$name" "$@"
}

# end_cases: the line of counts; the script's exit status is 1 if any case failed or was not run.
end_cases() {
    cases_ended=yes
    cases_summary
    [ "$cases_failed" -eq 0 ] && [ "$cases_not_run" -eq 0 ] || exit 1
    exit 0
}

# on_exit COMMAND: run when the case ends or, outside a case, when the script ends (its cleaning up), however
# it ends; the last given runs first.
cases_cleanup=()
on_exit() {
    cases_cleanup+=("$1")
}

# cases_clean_up: the commands given to on_exit, the last first.
cases_clean_up() {
    local i
    for ((i = ${#cases_cleanup[@]} - 1; i >= 0; i--)); do
        eval "${cases_cleanup[$i]}" || true
    done
}

# The end of a case's subshell: its cleaning up, and no job it started left running.
cases_end_case() {
    local status=$? job
    cases_clean_up
    for job in $(jobs -p); do
        kill "$job" 2>/dev/null || true
    done
    exit "$status"
}

# Outside a case, a failing command ends the script; the counts so far are said all the same.
cases_at_exit() {
    local status=$?
    cases_clean_up
    if [ "$cases_ended" = no ]; then
        echo "$cases_script: stopped before its end: $(cases_summary | sed 's/^[^:]*: //')" >&2
        [ "$status" -ne 0 ] || status=1
    fi
    exit "$status"
}
case_depth=$BASH_SUBSHELL
set -E
trap 'cases_on_error $? $LINENO "$BASH_COMMAND" "${BASH_SOURCE[0]:-}"' ERR
trap cases_at_exit EXIT
