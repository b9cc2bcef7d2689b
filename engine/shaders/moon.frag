// The Moon lit by the Sun, turned copper red where it stands in the Earth's
// shadow (a lunar eclipse shows by itself on the right date).

uniform sampler2D u_TextureMoon;
uniform vec3 v3SunPos;   // world frame, 20000 units out
uniform vec3 v3MoonPos;  // world frame

varying vec3 v_Relative;
varying vec2 v_texCoord;

const float earthRadius = 2.0;
const float moonRadius = earthRadius * 0.273;
// The umbra is about 9000 km across at the Moon's distance, the Moon 3475 km.
const float umbraRadius = moonRadius * 9000.0 / 3475.0;
const vec3 shadowColour = vec3(0.53, 0.16, 0.08);
const vec3 white = vec3(1.0, 1.0, 1.0);

void main()
{
    vec3 N = normalize(v_Relative);
    vec3 L = normalize(v3SunPos - v3MoonPos);
    float lit = smoothstep(0.0, 0.1, dot(L, N));
    vec3 base = texture2D(u_TextureMoon, v_texCoord).rgb;

    vec3 colour;
    // Only a Moon farther from the Sun than the Earth's centre can be shadowed.
    if (lit > 0.0 && length(v3SunPos - v3MoonPos) > length(v3SunPos)) {
        vec3 p = v_Relative + v3MoonPos;
        vec3 axis = -normalize(v3SunPos);
        float along = dot(p, axis);
        float d = sqrt(max(0.0, dot(p, p) - along * along));
        colour = base * mix(shadowColour, white * lit,
                            smoothstep(0.9 * umbraRadius, 1.2 * umbraRadius, d));
    } else {
        colour = base * lit;
    }
    gl_FragColor = vec4(colour, 1.0);
}
