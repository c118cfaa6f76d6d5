#!/usr/bin/env python3
"""The records table with Jinja2, timed for kiv_records.

Usage: records_jinja2.py DATA OUTPUT
       yes | head -n 15 | records_jinja2.py DATA OUTPUT    (on its own, 15 runs)

Reads the JSON text of DATA before any timer, compiles the template (autoescape on), renders
it once and writes that table to OUTPUT, then prints "version Jinja2 V, Python V". Each line
on standard input is a run: json.loads of the text and a render, then a render alone of data
loaded once, each done twice and the second timed with time.perf_counter (wall time), so that
it runs in the caches its first left; what a run made is freed after its timer. It answers
"turn MS MS" with the two times. At the end of the input it prints the medians in ms:
    load+render MS
    render MS
Exits with status 3 when Jinja2 is not installed.
"""

import json
import platform
import statistics
import sys
import time

try:
    import jinja2
except ImportError:
    print("records_jinja2.py: Jinja2 is not installed (Debian: python3-jinja2)", file=sys.stderr)
    sys.exit(3)

# The table of bench/records.h: a row for each record whose qty is above 0, the amount and
# the total computed while rendering.
TEMPLATE = (
    "{% set ns = namespace(total=0.0) %}<table>\n"
    "<tr><th>Name</th><th>Qty</th><th>Price</th><th>Amount</th><th>Tags</th></tr>\n"
    "{% for row in records if row.qty > 0 %}"
    "{% set product = row.qty * row.price|float %}{% set ns.total = ns.total + product %}"
    "<tr><td>{{ row.name }}</td><td>{{ row.qty }}</td><td>{{ row.price }}</td>"
    "<td>{{ '%.2f'|format(product) }}</td><td>{{ row.tags|join(', ') }}</td></tr>\n"
    "{% endfor %}"
    '<tr class="total"><td colspan="3">Total</td><td>{{ \'%.2f\'|format(ns.total) }}</td>'
    "<td></td></tr>\n</table>\n"
)


def timed(work):
    """The time of work() in ms; what it returns is freed after the timer."""
    start = time.perf_counter()
    made = work()  # noqa: F841, kept until the timer stops
    milliseconds = (time.perf_counter() - start) * 1000
    return milliseconds


def main():
    if len(sys.argv) != 3:
        print("usage: records_jinja2.py DATA OUTPUT", file=sys.stderr)
        return 2
    with open(sys.argv[1], encoding="utf-8") as data:
        text = data.read()
    environment = jinja2.Environment(autoescape=True, keep_trailing_newline=True)
    template = environment.from_string(TEMPLATE)
    loaded = json.loads(text)
    with open(sys.argv[2], "w", encoding="utf-8") as output:
        output.write(template.render(loaded))
    print(f"version Jinja2 {jinja2.__version__}, Python {platform.python_version()}", flush=True)

    def load_and_render():
        fresh = json.loads(text)
        return fresh, template.render(fresh)

    def render():
        return template.render(loaded)

    load_and_render_times, render_times = [], []
    for _ in sys.stdin:
        timed(load_and_render)
        load_and_render_times.append(timed(load_and_render))
        timed(render)
        render_times.append(timed(render))
        print(f"turn {load_and_render_times[-1]:.3f} {render_times[-1]:.3f}", flush=True)
    if load_and_render_times:
        print(f"load+render {statistics.median(load_and_render_times):.3f}")
        print(f"render {statistics.median(render_times):.3f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
