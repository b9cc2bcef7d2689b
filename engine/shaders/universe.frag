// The star field: square points of the star's grey level.

varying vec3 v_Colour;

void main()
{
    gl_FragColor = vec4(v_Colour, 1.0);
}
