; SPDX-License-Identifier: BSD-2-Clause
; RUNMARK.COM, the start mark of each request in a restore run's RUN.BAT:
; appends "MARK", the exit code DOS reports for the program before it (in
; decimal; the tape call of the request before), its command tail
; (" K TOKEN") and CR LF to C:\RUN.RES, then exits with errorlevel 1, so
; that a tape call that cannot run leaves 1 behind, never the 0 of the
; request before. A DOS that clears the code once read gives 0.
; voltriev-run writes these bytes into C:\ before each run; the test suite
; assembles this file and compares.
        org 100h
start:
        cld
        mov ah, 4Dh             ; the exit code of the program before
        int 21h
        mov di, line + 4        ; after "MARK"
        xor ah, ah
        mov bl, 100
        div bl                  ; hundreds in al, the rest in ah
        mov bh, ah
        mov dl, al              ; nonzero once a digit is written
        or al, al
        jz tens
        add al, '0'
        stosb
tens:
        mov al, bh
        xor ah, ah
        mov bl, 10
        div bl                  ; tens in al, ones in ah
        or dl, al
        jz ones
        add al, '0'
        stosb
ones:
        mov al, ah
        add al, '0'
        stosb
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
