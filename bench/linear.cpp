// The naive nearest-peak search, as a baseline for the package: every target
// rescans every spectrum from scratch. Deliberately unoptimised apart from
// being compiled code, so the ratio to the package isolates the algorithmic
// gain rather than the R-versus-C++ gap.

#include <Rcpp.h>

#include <cmath>
#include <vector>

// [[Rcpp::export]]
Rcpp::List linearSearch(Rcpp::List spectra, Rcpp::NumericMatrix mzRange,
                        Rcpp::NumericVector targetMz) {
    const int targetCount = targetMz.size();
    const int spectrumCount = spectra.size();
    Rcpp::List traces(targetCount);
    std::vector<double> distances;
    for (int q = 0; q < targetCount; ++q) {
        const double target = targetMz[q];
        const double lower = mzRange(q, 0);
        const double upper = mzRange(q, 1);
        Rcpp::NumericVector mzOut(spectrumCount);
        Rcpp::NumericVector intensityOut(spectrumCount);
        for (int s = 0; s < spectrumCount; ++s) {
            // Converted inside the target loop on purpose: a naive caller
            // pays the coercion of a non-double matrix once per target.
            Rcpp::NumericMatrix peaks(Rcpp::as<Rcpp::NumericMatrix>(spectra[s]));
            const int rows = peaks.nrow();
            if (rows == 0) {
                mzOut[s] = target;
                intensityOut[s] = 0.0;
                continue;
            }
            const double* mz = peaks.begin();
            distances.resize(rows);
            for (int k = 0; k < rows; ++k) {
                distances[k] = std::fabs(mz[k] - target);
            }
            // Strict comparison keeps the first of equal distances and lets
            // no NaN distance displace the current best.
            int best = 0;
            for (int k = 1; k < rows; ++k) {
                if (distances[best] > distances[k]) {
                    best = k;
                }
            }
            const double found = mz[best];
            if (lower <= found && found <= upper) {
                mzOut[s] = found;
                intensityOut[s] = mz[rows + best];
            } else {
                mzOut[s] = target;
                intensityOut[s] = 0.0;
            }
        }
        traces[q] = Rcpp::List::create(Rcpp::Named("mz") = mzOut,
                                       Rcpp::Named("intensity") = intensityOut);
    }
    return traces;
}
