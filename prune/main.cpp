// ZQPrune: copies a job's previous archive into its new one, cutting the orbital sections.
#include "prune/prune_program.h"

int main(int argc, char** argv) {
    zq::prune::mergeArchiveMain(argc, argv);
}
