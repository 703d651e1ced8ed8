import { useAppState } from '../state';
import logoUrl from '../assets/quorel-studio-logo.svg';

export function WelcomePage() {
  const { navigate } = useAppState();
  return (
    <section class="welcome">
      <div class="welcome__content">
        <h1 class="welcome__heading">
          <img class="welcome__logo" src={logoUrl} alt="Quorel Studio" />
        </h1>
        <button type="button" class="btn-primary welcome__start" onClick={() => navigate('license')}>
          Get Started
        </button>
      </div>
    </section>
  );
}
