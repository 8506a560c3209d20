# Cumulative distribution of end-to-end latency per path, one panel per period, from the files
# jack_e2e.sh latency writes (latency_FRAMES_PATH.txt).
#   gnuplot -e "dir='bench/results'" bench/latency_chart.gp   ->  dir/latency.png
set terminal pngcairo size 1200,520 font "DejaVu Sans,10"
set output dir.'/latency.png'
set multiplot layout 1,2 title "MIDI latency through each path, each message sent at its own frame of its period (private JACK server, dummy driver, 48 kHz)"
set xlabel "latency (ms)"
set ylabel "fraction of messages at or below"
set yrange [0:1.02]
set key bottom right
set grid
paths = "direct baseline display-off display-on"
titles = "'direct connection' 'RtMidi pass-through' 'program, display off' 'program, display on'"
# A path whose messages all share one latency is a single vertical step; display on is dashed, so
# that display off shows where the two coincide. Each file is read behind a point of weight 0 far
# to the left, so that the steps rise from 0 at the lowest latency.
set for [i=1:3] linetype i linewidth 2
set linetype 4 linewidth 2 dashtype 2
file(frames, i) = sprintf("< (echo -1000; cat '%s/latency_%s_%s.txt')", dir, frames, word(paths, i))
do for [frames in "256 1024"] {
  set title sprintf("%s frames (%.2f ms)", frames, frames / 48.0)
  set xrange [-frames / 48.0 - 1:2 * frames / 48.0 + 1]
  plot for [i=1:words(paths)] file(frames, i) \
         using 1:($1 == -1000 ? 0 : 1) smooth cnormal with steps linetype i title word(titles, i)
}
unset multiplot
