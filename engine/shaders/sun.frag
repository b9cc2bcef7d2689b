// The Sun glare: a warm core falling off as 1 / distance and ten coloured
// rays whose directions come from a fixed pseudo-random sequence and turn
// slowly as the Sun moves across the picture.

varying vec2 v_centre;
varying vec2 v_coord;

const float PI = 3.14159265359;

float rand(float seed, float r)
{
    return mod(sin(seed * 363.5346 + r * 674.2454) * 6743.4365, 1.0);
}

void main()
{
    float dist = 2.0 * length(v_coord);
    float angle = atan(v_coord.y, v_coord.x);
    vec3 colour = clamp(vec3(1.0, 0.9, 0.7) * 0.1 / dist, 0.0, 1.0);

    for (int i = 0; i < 10; i++) {
        float r = float(i);
        float rayAngle = rand(5234.0, r) * 6.2
                       + ((v_centre.x + v_centre.y) * 0.00002) * 10.0
                         * (rand(2546.0, r) - rand(5785.0, r))
                       - (rand(3545.0, r) - rand(5467.0, r));
        rayAngle = mod(rayAngle, 2.0 * PI);
        float bright = 0.5 - abs(mod(angle + PI - rayAngle, 2.0 * PI) - PI) - dist * 0.2;
        colour += vec3(0.2 + 0.4 * rand(8644.0, r), 0.4 + 0.4 * rand(4567.0, r),
                       0.5 + 0.4 * rand(7354.0, r)) * max(bright, 0.0) * 0.1;
    }
    gl_FragColor = vec4(colour, colour.r);
}
