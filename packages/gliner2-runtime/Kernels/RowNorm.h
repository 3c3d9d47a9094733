// RowNorm.h: LayerNorm over the rows of a row-major float32 matrix, with the residual sum before it
// that every post-LayerNorm transformer layer has:
//   v = x[m] + residual[m]  (or x[m] alone),  out[m] = (v − mean(v)) / √(var(v) + eps) · scale + shift
// with the biased variance, computed in two passes (mean, then squared distances) so that rows far
// from zero lose nothing. Rows are dealt out to the shared compute threads.
#pragma once

namespace gliner2::kernels {

struct RowNormParameters {
    const float* scale;  // width floats
    const float* shift;  // width floats
    float eps;
};

// x, residual (or nullptr) and out are [rows, width], rows packed one after another; out may be x.
void normaliseRows(const float* x, const float* residual, int rows, int width,
                   const RowNormParameters& parameters, float* out);

}  // namespace gliner2::kernels
