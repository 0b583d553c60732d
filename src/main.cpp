/*
 * Hands the arguments to velmora::run and exits with its result.
 */
#include "run.hpp"

int main(int argc, char** argv) {
    return velmora::run(argc, argv);
}
