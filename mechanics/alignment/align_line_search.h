// The line search of the alignment optimiser (Moré and Thuente's, with the alignment's own safeguards), its
// step routine and the machine parameters.
#pragma once

namespace zq::alignment {

// Objective of the line search: the value at x, the gradient into g; mode as alignScore's.
using LineObjective = double (*)(int n, const double* x, double* g, int mode, void* problem);
// x := s·stp + x0, element-wise over n.
using AxpyRoutine = void (*)(int n, double stp, const double* s, const double* x0, double* x);
using DotRoutine = double (*)(int n, const double* a, const double* b);

void axpyStep(int n, double stp, const double* s, const double* x0, double* x);
double dotN(int n, const double* a, const double* b);

// The three settings of the search; every optimiser run sets them to these values.
struct LineSearchSettings {
    double ftol = 1e-10;  // sufficient decrease
    double gtol = 0.9;    // curvature
    int maxfev = 16;      // evaluations
};

// The interval state of one search: stx is the best step (in the search's own sense), sty the other end.
struct StepInterval {
    double stx = 0.0, fx = 0.0, dx = 0.0;
    double sty = 0.0, fy = 0.0, dy = 0.0;
    bool brackt = false;
};

// One safeguarded cubic/quadratic step: updates the interval and stp; info 1-4 the case taken, 0 when the
// arguments are inconsistent (nothing changed).
void safeguardedStep(StepInterval& iv, double* stp, double fp, double dp, double stpmin, double stpmax,
                     int* info);

// Searches along s from x (f, g at x). On return x, f, g are those of the last evaluation and stp the step.
// info: the step routine's code on success (+2 when it is 3 or more and nothing was bracketed; 8 or 7 when
// the first evaluation ended it), the negated failure code (-2 to -6; 10 lower when stp is 0), 7 when not
// even -g descends; +10 when s was replaced by -g. published, when given, gets the unmodified method's code
// (1-6). The direction may be repaired in place.
void alignLineSearch(int n, double* x, double* f, double* g, double* s, double* stp, int* info, double* wa,
                     int* nfev, int evalFlag, void* problem, LineObjective objective, AxpyRoutine axpy,
                     DotRoutine dot, const LineSearchSettings& settings, int* published = nullptr);

// 1 the machine precision; 2 a tiny positive number times 100 / precision; 3 its reciprocal; else 0.
double getMachineParam(int which);

}  // namespace zq::alignment
