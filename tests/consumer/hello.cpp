// Renders a greeting through kiv::render: the smallest program built against kiv.
#include <Vantor/Exception>
#include <engine/Render>

#include <iostream>

int main() {
    kiv::Global global;
    global.diagnostics = nullptr;
    global.value("who") = "world";
    try {
        std::cout << kiv::render("Hello, $[who]!", global) << '\n';
    } catch (const vantor::Exception& e) {
        std::cerr << "hello: " << e.text << '\n';
        return 1;
    }
}
