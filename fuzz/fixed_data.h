// The data that the render targets' inputs read, so that their paths and foreach elements
// reach records, lists and every kind of leaf.
#ifndef KIV_FUZZ_FIXED_DATA_H
#define KIV_FUZZ_FIXED_DATA_H

#include "../engine/Data"

#include <memory>

namespace kivfuzz {

inline std::shared_ptr<const kiv::Data> fixedData() {
    static const std::shared_ptr<const kiv::Data> data = kiv::Data::fromJson(R"({
      "site": {"title": "A <b>&", "nav": [{"label": "Home", "url": "/"}, {"label": "x"}]},
      "items": [{"name": "a", "qty": 2, "price": "1.50", "tags": ["x", "y"]},
                {"name": "b", "qty": -1, "price": 1e3, "tags": []}, 7, "t", null, true],
      "n": 1.50, "t": true, "f": false, "z": null, "e": [], "r": {}, "u": "\u2028<\u0000>"
    })");
    return data;
}

} // namespace kivfuzz

#endif
