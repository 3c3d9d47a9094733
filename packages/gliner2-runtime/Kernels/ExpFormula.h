// ExpFormula.h: exp's formula, written once for every vector width: 2^n · e^r with n = round(x / ln 2)
// and r = x − n·ln 2 split into two parts, e^r from a degree-7 polynomial (Cephes' expf
// coefficients): within 2 ulp for |x| ≤ 88; below −88.37 it is 0. It defines expOf<Lanes>, Lanes a
// struct of GLINER2_EXP_LANES (ExpLanes.h). Not a header of its own: no include guard; a file that
// defines a width's exp includes it inside a namespace of that width and a region of its
// instructions (TargetRegion.h), once per width.

template <typename Lanes>
__attribute__((always_inline)) inline typename Lanes::Float expOf(typename Lanes::Float x) {
    using Float = typename Lanes::Float;
    x = Lanes::min(Lanes::max(x, Lanes::set1(-88.3762626647949f)), Lanes::set1(88.3762626647949f));
    // n = floor(x / ln 2 + 1/2); at the lowest x, n = −127, whose power of two reads as 0.
    const Float n = Lanes::floor(Lanes::fmadd(x, Lanes::set1(1.44269504088896341f), Lanes::set1(0.5f)));
    Float r = Lanes::fnmadd(n, Lanes::set1(0.693359375f), x);
    r = Lanes::fnmadd(n, Lanes::set1(-2.12194440e-4f), r);
    Float p = Lanes::set1(1.9875691500e-4f);
    p = Lanes::fmadd(p, r, Lanes::set1(1.3981999507e-3f));
    p = Lanes::fmadd(p, r, Lanes::set1(8.3334519073e-3f));
    p = Lanes::fmadd(p, r, Lanes::set1(4.1665795894e-2f));
    p = Lanes::fmadd(p, r, Lanes::set1(1.6666665459e-1f));
    p = Lanes::fmadd(p, r, Lanes::set1(5.0000001201e-1f));
    const Float rr = Lanes::mul(r, r);
    const Float er = Lanes::add(Lanes::fmadd(p, rr, r), Lanes::set1(1.0f));
    return Lanes::mul(er, Lanes::powerOfTwo(n));
}
