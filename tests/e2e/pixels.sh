# Reading the viewer's pixels off the screen, for the end-to-end tests that check what the view
# shows. Source it after lib.sh.

# pixel FILE X Y: the colour at X,Y as "r,g,b".
pixel() {
    convert "$1" -crop "1x1+$2+$3" -format '%[fx:int(255*r+.5)],%[fx:int(255*g+.5)],%[fx:int(255*b+.5)]' \
        info: 2>/dev/null
}

# wait_colour WINDOW COLOUR: waits until the view's centre shows COLOUR ("r,g,b"); leaves the
# window's picture in $WORK/window.png.
wait_colour() {
    for _ in $(seq 100); do
        import -window "$1" "$WORK/window.png" 2>/dev/null &&
            [[ $(pixel "$WORK/window.png" 327 296) == "$2" ]] && return 0
        sleep 0.1
    done
    fail "the view never showed $2 (it shows $(pixel "$WORK/window.png" 327 296))"
}
