# The presets against the reference pedals, from wahkern_fit_voicing's data:
#   gnuplot -c bench/fit_voicing.gp DATA.dat OUT.png
set terminal pngcairo size 1200,900 font ',10' noenhanced
set output ARG2
set multiplot layout 2,2 title 'Presets (solid) and reference pedals (dashed) against pedal travel'
set grid
set xlabel 'Pedal travel (0 heel, 1 toe)'
set key top left font ',8' box opaque
subjects = system("grep '^# ' ".ARG1." | tail -n +2 | cut -c3- | tr ' ' '_'")
style(i) = (strstrt(word(subjects, i + 1), 'preset') > 0) ? 1 : 2
blocks = words(subjects)
set logscale y
set ylabel 'Centre (Hz)'
plot for [i=0:blocks-1] ARG1 index i using 1:2 with linespoints dashtype style(i) linewidth 2 title word(subjects, i + 1)
set ylabel 'Q'
plot for [i=0:blocks-1] ARG1 index i using 1:3 with linespoints dashtype style(i) linewidth 2 notitle
unset logscale y
set ylabel 'Peak (dB over dry)'
plot for [i=0:blocks-1] ARG1 index i using 1:4 with linespoints dashtype style(i) linewidth 2 notitle
set ylabel 'Level on guitar (dB over dry)'
plot for [i=0:blocks-1] ARG1 index i using 1:5 with linespoints dashtype style(i) linewidth 2 notitle
unset multiplot
