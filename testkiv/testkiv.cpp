// testkiv: runs the root tag once over a built-in sample document that touches every tag
// class, and prints the document and the result between marker lines.
#include "../Vantor/MString"
#include "../engine/Global"
#include "../engine/__kiv"
#include "documents.h"

#include <iostream>

int main(int, char**) {
    vantor::ZString document(testkiv::sample);
    vantor::ZString second(testkiv::ifElse);

    std::cout << "---------\n" << document << "----------\n" << std::endl;

    kiv::Global global;
    vantor::MString output;
    kiv::__kiv* root = new kiv::__kiv(document, output, global);
    delete root;

    std::cout << ">>-------" << std::endl;
    std::cout << output << std::endl;
    std::cout << "<<------" << std::endl;
    return 0;
}
