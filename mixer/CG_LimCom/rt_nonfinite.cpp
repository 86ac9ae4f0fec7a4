// Non-finite constants of the limiter-compressor models.
#include "rt_nonfinite.h"

#include <limits>

double rtInf;
double rtMinusInf;
double rtNaN;
float rtInfF;
float rtMinusInfF;
float rtNaNF;

void rt_InitInfAndNaN()
{
    rtInf = std::numeric_limits<double>::infinity();
    rtMinusInf = -rtInf;
    rtNaN = std::numeric_limits<double>::quiet_NaN();
    rtInfF = std::numeric_limits<float>::infinity();
    rtMinusInfF = -rtInfF;
    rtNaNF = std::numeric_limits<float>::quiet_NaN();
}
