// Non-finite constants of the limiter-compressor models.
#pragma once

extern double rtInf;
extern double rtMinusInf;
extern double rtNaN;
extern float rtInfF;
extern float rtMinusInfF;
extern float rtNaNF;

// Sets the constants above. Each model's initialisation calls it (main
// context only); the per-frame steps never read them.
void rt_InitInfAndNaN();
