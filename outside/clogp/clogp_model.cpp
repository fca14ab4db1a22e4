// The LOGP0 model text and the ridge refit of its logD column.
#include "outside/clogp/clogp_model.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace clogp {

namespace {

bool readNumber(const std::string& word, double* value) {
    if (word.empty()) return false;
    char* end = nullptr;
    *value = std::strtod(word.c_str(), &end);
    return end && *end == '\0' && std::isfinite(*value) && std::fabs(*value) <= kMaxModelValue;
}

std::string lineError(int line, const std::string& what) {
    return "line " + std::to_string(line) + ": " + what;
}

// Cholesky factor of the symmetric positive definite a (n x n, row-major) in place; false when a is not
// positive definite.
bool choleskyFactor(std::vector<double>& a, int n) {
    for (int j = 0; j < n; ++j) {
        double d = a[j * n + j];
        for (int k = 0; k < j; ++k) d -= a[j * n + k] * a[j * n + k];
        if (!(d > 1e-12)) return false;
        d = std::sqrt(d);
        a[j * n + j] = d;
        for (int i = j + 1; i < n; ++i) {
            double s = a[i * n + j];
            for (int k = 0; k < j; ++k) s -= a[i * n + k] * a[j * n + k];
            a[i * n + j] = s / d;
        }
    }
    return true;
}

// Solves with the factor: x holds b on entry.
void choleskySolve(const std::vector<double>& a, std::vector<double>& x, int n) {
    for (int i = 0; i < n; ++i) {
        double s = x[i];
        for (int k = 0; k < i; ++k) s -= a[i * n + k] * x[k];
        x[i] = s / a[i * n + i];
    }
    for (int i = n - 1; i >= 0; --i) {
        double s = x[i];
        for (int k = i + 1; k < n; ++k) s -= a[k * n + i] * x[k];
        x[i] = s / a[i * n + i];
    }
}

}  // namespace

bool parseModel(const std::string& text, Model* model, std::string* error) {
    std::istringstream in(text);
    std::string line;
    int number = 0;
    Model m;
    std::array<bool, kTypeCount> seen{};
    bool header = false, sigmaP = false, sigmaD = false, ended = false;
    while (std::getline(in, line)) {
        ++number;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::istringstream words(line);
        std::string key;
        if (!(words >> key) || key[0] == '#') continue;
        if (!header) {
            if (key != "LOGP0") {
                *error = lineError(number, "not a LOGP0 model");
                return false;
            }
            header = true;
            continue;
        }
        if (ended) {
            *error = lineError(number, "text after END");
            return false;
        }
        std::vector<std::string> rest;
        for (std::string w; words >> w;) rest.push_back(w);
        if (key == "END") {
            ended = true;
            continue;
        }
        double v[2] = {0.0, 0.0};
        const size_t want = key == "SIGMA" || key == "TYPE" ? 2 : key == "LOGD_INTERCEPT" ? 1 : 0;
        if (want == 0) {
            *error = lineError(number, "unknown entry '" + key + "'");
            return false;
        }
        const size_t offset = key == "TYPE" ? 1 : 0;
        if (rest.size() != want + offset) {
            *error = lineError(number, "wrong number of values");
            return false;
        }
        for (size_t k = 0; k < want; ++k) {
            if (!readNumber(rest[k + offset], &v[k])) {
                *error =
                    lineError(number, "bad number '" + rest[k + offset] + "' (a finite value of at most " +
                                          std::to_string(static_cast<int>(kMaxModelValue)) + " in size)");
                return false;
            }
        }
        if (key == "SIGMA") {
            if (v[0] < 0.0 || v[1] < 0.0) {
                *error = lineError(number, "negative error");
                return false;
            }
            m.sigmaLogP = v[0];
            m.sigmaLogD = v[1];
            sigmaP = sigmaD = true;
        } else if (key == "LOGD_INTERCEPT") {
            m.interceptLogD = v[0];
        } else {
            const int t = typeIndex(rest[0]);
            if (t < 0) {
                *error = lineError(number, "unknown atom type '" + rest[0] + "'");
                return false;
            }
            if (seen[t]) {
                *error = lineError(number, "atom type '" + rest[0] + "' given twice");
                return false;
            }
            seen[t] = true;
            m.logP[t] = v[0];
            m.logD[t] = v[1];
        }
    }
    if (!header) {
        *error = "not a LOGP0 model";
        return false;
    }
    if (!ended) {
        *error = "no END line";
        return false;
    }
    if (!sigmaP || !sigmaD) {
        *error = "no SIGMA line";
        return false;
    }
    for (int t = 0; t < kTypeCount; ++t) {
        if (!seen[t]) {
            *error = std::string("atom type '") + typeName(t) + "' missing";
            return false;
        }
    }
    *model = std::move(m);
    return true;
}

std::string formatModel(const Model& model) {
    std::string out = "LOGP0\n# Wildman-Crippen atom contributions: type, logP, logD (refitted).\n";
    char buf[128];
    std::snprintf(buf, sizeof buf, "SIGMA %.17g %.17g\n", model.sigmaLogP, model.sigmaLogD);
    out += buf;
    std::snprintf(buf, sizeof buf, "LOGD_INTERCEPT %.17g\n", model.interceptLogD);
    out += buf;
    for (int t = 0; t < kTypeCount; ++t) {
        std::snprintf(buf, sizeof buf, "TYPE %s %.17g %.17g\n", typeName(t), model.logP[t], model.logD[t]);
        out += buf;
    }
    return out + "END\n";
}

bool fitModel(Model* model, std::string* error) {
    const int rows = static_cast<int>(model->rows.size());
    if (rows < 2) {
        *error = rows == 0 ? "no training molecules" : "one training molecule: at least two are needed";
        return false;
    }
    // Unknowns: the intercept, then one shift per type from its logP value; only the shifts are penalised.
    const int n = kTypeCount + 1;
    std::vector<double> a(static_cast<size_t>(n) * n, 0.0), rhs(n, 0.0), residual(rows);
    for (int k = 1; k < n; ++k) a[k * n + k] = kRidgeLambda;
    for (int r = 0; r < rows; ++r) {
        const Model::Row& row = model->rows[r];
        double prior = 0.0;
        for (int t = 0; t < kTypeCount; ++t) prior += row.counts[t] * model->logP[t];
        residual[r] = row.value - prior;
        std::vector<double> x(n);
        x[0] = 1.0;
        for (int t = 0; t < kTypeCount; ++t) x[t + 1] = row.counts[t];
        for (int i = 0; i < n; ++i) {
            if (x[i] == 0.0) continue;
            rhs[i] += x[i] * residual[r];
            for (int j = 0; j < n; ++j) a[i * n + j] += x[i] * x[j];
        }
    }
    if (!choleskyFactor(a, n)) {
        *error = "the training matrix is singular";
        return false;
    }
    std::vector<double> theta = rhs;
    choleskySolve(a, theta, n);
    // Leave-one-out residuals of a linear smoother: e / (1 - h), h = x' A^-1 x.
    double sum = 0.0;
    for (int r = 0; r < rows; ++r) {
        std::vector<double> x(n), y(n);
        x[0] = 1.0;
        for (int t = 0; t < kTypeCount; ++t) x[t + 1] = model->rows[r].counts[t];
        y = x;
        choleskySolve(a, y, n);
        double h = 0.0, fit = 0.0;
        for (int i = 0; i < n; ++i) {
            h += x[i] * y[i];
            fit += x[i] * theta[i];
        }
        if (!(1.0 - h > 1e-9)) {
            *error = "a training molecule decides its own fit alone: no leave-one-out error";
            return false;
        }
        const double loo = (residual[r] - fit) / (1.0 - h);
        sum += loo * loo;
    }
    const auto inRange = [](double v) { return std::isfinite(v) && std::fabs(v) <= kMaxModelValue; };
    const double sigma = std::sqrt(sum / rows);
    bool fits = inRange(theta[0]) && inRange(sigma);
    for (int t = 0; t < kTypeCount && fits; ++t) fits = inRange(model->logP[t] + theta[t + 1]);
    if (!fits) {
        *error = "the fit gives values beyond the model's range";
        return false;
    }
    model->interceptLogD = theta[0];
    for (int t = 0; t < kTypeCount; ++t) model->logD[t] = model->logP[t] + theta[t + 1];
    model->sigmaLogD = sigma;
    return true;
}

}  // namespace clogp
