// The Sun glare: a billboard of constant screen size centred on the Sun.

attribute vec2 a_coord;  // a corner of the quad, -1..1

uniform mat4 u_MVPMatrix;  // puts the origin at the Sun
uniform float u_xfactor;   // aspect correction, so the glare is round
uniform float u_yfactor;
uniform float u_zoom;

varying vec2 v_centre;  // the Sun's clip x, y (before the division by w)
varying vec2 v_coord;

void main()
{
    vec4 position = u_MVPMatrix * vec4(0.0, 0.0, 0.0, 1.0);
    v_centre = position.xy;
    // 0.3 of the shorter half-side, in normalised device coordinates, at zoom 1.
    position.xy += vec2(a_coord.x / u_xfactor, a_coord.y / u_yfactor)
                   * 0.03 * 10.0 * position.w * u_zoom;
    gl_Position = position;
    v_coord = a_coord;
}
