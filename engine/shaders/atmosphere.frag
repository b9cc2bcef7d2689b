// The sky seen from space, per pixel: only the phase functions. Drawn
// additively; the alpha (the blue channel) adds to the target's alpha.

uniform vec3 v3LightPos;

varying vec3 v3Direction;
varying vec3 v_MieColour;
varying vec3 v_RayleighColour;

const float g = -0.75;   // Mie asymmetry
const float g2 = g * g;

void main()
{
    float fCos = dot(normalize(v3LightPos), v3Direction) / length(v3Direction);
    float miePhase = 1.5 * ((1.0 - g2) / (2.0 + g2)) * (1.0 + fCos * fCos)
                   / pow(1.0 + g2 - 2.0 * g * fCos, 1.5);
    vec3 colour = v_RayleighColour + miePhase * v_MieColour;
    gl_FragColor = vec4(colour, colour.b);
}
