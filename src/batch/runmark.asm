; SPDX-License-Identifier: BSD-2-Clause
; RUNMARK.COM, the start mark of each request in a restore run's RUN.BAT:
; appends "MARK" and its command tail (" K TOKEN") and CR LF to
; C:\RUN.RES, then exits with errorlevel 1, so that a tape call that
; cannot run leaves 1 behind, never the 0 of the request before.
; voltriev-run writes these bytes into C:\ before each run; the test suite
; assembles this file and compares.
        org 100h
start:
        cld
        mov di, line + 4        ; after "MARK"
        mov si, 81h
        xor ch, ch
        mov cl, [80h]           ; the command tail, its blank first
        rep movsb
        mov ax, 0A0Dh           ; CR LF
        stosw
        mov dx, resname
        mov ax, 3D01h           ; open for writing
        int 21h
        jnc opened
        mov ah, 3Ch             ; create
        xor cx, cx
        int 21h
        jc done
opened:
        mov bx, ax
        mov ax, 4202h           ; to the end of the file
        xor cx, cx
        xor dx, dx
        int 21h
        mov ah, 40h             ; the whole line in one write
        mov cx, di
        sub cx, line
        mov dx, line
        int 21h
        mov ah, 3Eh
        int 21h
done:
        mov ax, 4C01h
        int 21h
resname db 'C:\RUN.RES', 0
line    db 'MARK'               ; the tail and CR LF follow, past the end
