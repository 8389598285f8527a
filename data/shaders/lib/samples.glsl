// Reading the sample pattern of a "samplepattern" input.
//
// The workbench generates PatternSize x PatternSize cells of SamplesNumber
// samples each and stores them in a 200 x 200 float texture: sample m sits
// at texel (m mod 200, m div 200), and sample s of cell c is m = c * SamplesNumber + s.
// Coordinates lie in [-1, 1] in all four components. Every cell holds the
// same point set shifted by its own random offset; the screen is tiled with
// the cells, so neighbouring pixels sample differently and a blur over
// PatternSize x PatternSize pixels averages the pattern out again.
//
// The parameter dock regenerates the pattern (and resets these uniforms)
// when its counts or its sampling type change.

uniform sampler2D SamplesTexture;
uniform int SamplesNumber;
uniform int PatternSize;

const int SAMPLES_TEXTURE_WIDTH = 200;
const int SAMPLES_TEXTURE_TEXELS = 200 * 200;

// Keeps a frame affordable on a software renderer whatever the dock asks for.
const int MAX_SAMPLES_PER_PIXEL = 256;

// The cell whose samples the pixel being shaded uses.
int patternCell()
{
    int size = max(PatternSize, 1);
    ivec2 p = ivec2(gl_FragCoord.xy) % size;
    return p.y * size + p.x;
}

// Samples per pixel: a pattern larger than the texture is never uploaded, so
// only what fits is read.
int patternSampleCount()
{
    int size = max(PatternSize, 1);
    int fitting = SAMPLES_TEXTURE_TEXELS / (size * size);
    return clamp(SamplesNumber, 0, min(fitting, MAX_SAMPLES_PER_PIXEL));
}

vec4 patternSample(int cell, int index)
{
    int m = cell * SamplesNumber + index;
    return texelFetch(SamplesTexture, ivec2(m % SAMPLES_TEXTURE_WIDTH, m / SAMPLES_TEXTURE_WIDTH), 0);
}
