#!/usr/bin/env python3
"""The records table with Jinja2, timed for kiv_records.

Usage: records_jinja2.py DATA RUNS OUTPUT

Reads the JSON text of DATA before any timer, compiles the template (autoescape on) and
renders it once, then times RUNS times json.loads of the text and the render, and RUNS times
the render alone of data loaded once, each with time.perf_counter (wall time), in turns;
what a run made is freed after its timer. Writes the table
of the first render to OUTPUT and prints the versions, then the medians in ms, one a line:
    version Jinja2 V, Python V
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


def milliseconds(start, end):
    return (end - start) * 1000


def main():
    if len(sys.argv) != 4:
        print("usage: records_jinja2.py DATA RUNS OUTPUT", file=sys.stderr)
        return 2
    with open(sys.argv[1], encoding="utf-8") as data:
        text = data.read()
    runs = int(sys.argv[2])
    environment = jinja2.Environment(autoescape=True, keep_trailing_newline=True)
    template = environment.from_string(TEMPLATE)
    loaded = json.loads(text)
    with open(sys.argv[3], "w", encoding="utf-8") as output:
        output.write(template.render(loaded))

    load_and_render, render = [], []
    for _ in range(runs):
        # What a run made is freed after its timer stops, as the other engines' are.
        start = time.perf_counter()
        fresh = json.loads(text)
        table = template.render(fresh)
        load_and_render.append(milliseconds(start, time.perf_counter()))
        del fresh, table
        start = time.perf_counter()
        table = template.render(loaded)
        render.append(milliseconds(start, time.perf_counter()))
        del table
    print(f"version Jinja2 {jinja2.__version__}, Python {platform.python_version()}")
    print(f"load+render {statistics.median(load_and_render):.3f}")
    print(f"render {statistics.median(render):.3f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
